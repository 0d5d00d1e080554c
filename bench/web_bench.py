#!/usr/bin/python3
"""termsim's browser front, measured in one run (scripts/bench.sh --web):

  - a key click to the LCD update in the page, timed in the browser (the
    click and a MutationObserver on the LCD, performance.now()), against the
    console front: the same key typed into an interactive termsim in tmux
    until its screen shows the change (send-keys, capture-pane);
  - termsim idle with one page attached: its CPU time over a quiet spell, as
    a share of one core, and the messages the page got meanwhile.

    web_bench.py TERMSIM [--keys N] [--idle SECONDS]

No time is asserted: it prints a Markdown table of the medians and ratios.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import browser_test  # noqa: E402  (the test's browser set-up)
from selenium.webdriver.common.by import By  # noqa: E402

CLICK = """
const [key, done] = [arguments[0], arguments[arguments.length - 1]];
const lcd = document.getElementById('lcd');
const before = lcd.textContent;
const t0 = performance.now();
const obs = new MutationObserver(() => {
  if (lcd.textContent !== before) { obs.disconnect(); done(performance.now() - t0); }
});
obs.observe(lcd, {subtree: true, childList: true, characterData: true});
document.querySelector('button[data-key="' + key + '"]').click();
"""


def start_web(termsim, work):
    out = open(os.path.join(work, "out.txt"), "w")
    p = subprocess.Popen([termsim, "--headless", "--web", "--workdir", os.path.join(work, "data")],
                         stdout=subprocess.PIPE, stderr=out, text=True)
    for line in p.stdout:
        if line.startswith("http://127.0.0.1:"):
            return p, line.strip()
    raise SystemExit("termsim printed no URL")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def browser_clicks(termsim, n, idle_s):
    work = tempfile.mkdtemp(prefix="termsim-bench-")
    p, url = start_web(termsim, work)
    b = browser_test.Browser()
    try:
        b.open(url)
        b.wait("the main menu", lambda: "MAIN MENU" in b.lcd())
        b.press("1", "AMOUNT")
        times = []
        for i in range(n):
            # A digit, then BACKSPACE: the amount goes 0.00 -> 0.0d -> 0.00.
            times.append(b.driver.execute_async_script(CLICK, str(1 + i % 9)))
            times.append(b.driver.execute_async_script(CLICK, "BACKSPACE"))
        # Idle: nothing changes on the terminal.
        before_msgs = int(b.driver.find_element(By.TAG_NAME, "body").get_attribute("data-messages") or 0)
        c0, t0 = cpu_seconds(p.pid), time.monotonic()
        deadline = t0 + idle_s
        while time.monotonic() < deadline:
            b.driver.execute_script("return 0")  # the page stays open and attached
            time.sleep(0.5)
        c1, t1 = cpu_seconds(p.pid), time.monotonic()
        after_msgs = int(b.driver.find_element(By.TAG_NAME, "body").get_attribute("data-messages") or 0)
        return times, (c1 - c0) / (t1 - t0), after_msgs - before_msgs, t1 - t0
    finally:
        b.close()
        p.terminate()
        p.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


def tmux(*args):
    return subprocess.run(["tmux", "-L", "termsim-bench"] + list(args), check=True, capture_output=True,
                          text=True).stdout


def console_keys(termsim, n):
    work = tempfile.mkdtemp(prefix="termsim-bench-")
    try:
        tmux("new-session", "-d", "-x", "120", "-y", "40", "-s", "b",
             "%s --workdir %s/data" % (termsim, work))

        def screen():
            return tmux("capture-pane", "-p", "-t", "b")

        def wait_for(pred, limit=30):
            end = time.monotonic() + limit
            while time.monotonic() < end:
                s = screen()
                if pred(s):
                    return s
            raise SystemExit("the console front did not show the change")

        wait_for(lambda s: "MAIN MENU" in s)
        tmux("send-keys", "-t", "b", "1")
        wait_for(lambda s: "AMOUNT" in s)
        times = []
        for i in range(n):
            for key in (str(1 + i % 9), "BSpace"):
                before = screen()
                t0 = time.perf_counter()
                tmux("send-keys", "-t", "b", key)
                wait_for(lambda s, before=before: s != before)
                times.append((time.perf_counter() - t0) * 1000)
        return times
    finally:
        subprocess.run(["tmux", "-L", "termsim-bench", "kill-server"], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    termsim = os.path.abspath(sys.argv[1])
    n = int(sys.argv[sys.argv.index("--keys") + 1]) if "--keys" in sys.argv else 20
    idle = float(sys.argv[sys.argv.index("--idle") + 1]) if "--idle" in sys.argv else 10
    web, cpu, msgs, spell = browser_clicks(termsim, n, idle)
    console = console_keys(termsim, n)
    w, c = statistics.median(web), statistics.median(console)
    print("| benchmark | termsim --web | baseline | ratio |")
    print("|---|---|---|---|")
    print("| key click to the LCD update in the page (median of %d) | %.2f ms | the same key typed into the "
          "console front in tmux until its screen changes: %.2f ms | %.2fx |" % (len(web), w, c, w / c))
    print("| termsim idle with one page attached, %.0f s | %.2f%% of a core, %d messages | target: below 1%%, "
          "no message | information |" % (spell, cpu * 100, msgs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
