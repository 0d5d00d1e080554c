#!/usr/bin/python3
"""termsim's browser front in a real browser (Debian's chromium through
chromedriver), against a termsim that the ctest fixture started:

    browser_test.py CASE URL_FILE [SCREENSHOT.png]

Every wait is on a condition of the page or of termsim's answer, with a
deadline; none is a fixed sleep.
"""
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WAIT = float(os.environ.get("TERMSIM_WEB_WAIT", "30"))


def fail(why):
    print("FAILED: " + why)
    sys.exit(1)


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="termsim-chromium-")
        o = Options()
        o.binary_location = "/usr/bin/chromium"
        o.add_argument("--headless=new")
        if os.geteuid() == 0:
            o.add_argument("--no-sandbox")
        for a in ("--disable-dev-shm-usage", "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--no-first-run", "--disable-gpu", "--window-size=1100,900",
                  "--user-data-dir=" + self.profile):
            o.add_argument(a)
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def wait(self, what, condition):
        try:
            return WebDriverWait(self.driver, WAIT).until(lambda d: condition())
        except Exception:
            fail("timed out waiting for " + what + "; LCD:\n" + self.lcd() + "\nstatus: " + self.text("status"))

    def text(self, element_id):
        try:
            return self.driver.find_element(By.ID, element_id).text
        except Exception:
            return ""

    def lcd(self):
        return "\n".join(self.driver.execute_script(
            "return [...document.querySelectorAll('.lcd-line')].map(e => e.textContent);") or [])

    def open(self, url):
        self.driver.get(url)
        self.wait("the page to connect", lambda: self.text("connection") == "connected")

    def press(self, name, expect=None):
        """Clicks the keypad key NAME; with expect, waits until the LCD shows it."""
        self.driver.find_element(By.CSS_SELECTOR, 'button[data-key="%s"]' % name).click()
        if expect:
            self.wait("%r on the LCD after %s" % (expect, name), lambda: expect in self.lcd())

    def card(self, name, expect=None):
        self.driver.find_element(By.CSS_SELECTOR, 'button[data-card="%s"]' % name).click()
        if expect:
            self.wait("%r on the LCD after %s" % (expect, name), lambda: expect in self.lcd())

    def printer(self):
        return self.text("printer")


def sale(b, url):
    """The demo sale worked through the page: 1 (Sale), the amount's digits,
    ENTER, INSERT, the PIN, ENTER; then OK."""
    b.open(url)
    b.wait("the main menu", lambda: "MAIN MENU" in b.lcd())
    b.press("1", "AMOUNT")
    for d, shown in (("1", "0.01"), ("2", "0.12"), ("5", "1.25"), ("0", "12.50")):
        b.press(d, shown)
    b.press("ENTER", "INSERT, TAP OR SWIPE")
    b.card("INSERT", "ENTER PIN")
    for n in range(1, 5):
        b.press(str(n), "*" * n)
    b.press("ENTER")
    b.wait("APPROVED on the LCD", lambda: "APPROVED" in b.lcd())
    b.press("ENTER")
    b.wait("the receipt on the printer roll", lambda: "RESULT" in b.printer() and "AUTH" in b.printer())
    roll = b.printer()
    if "************0002" not in roll:
        fail("the receipt lacks the masked PAN:\n" + roll)
    if "4000000000000002" in roll:
        fail("the receipt shows the PAN in clear")
    b.wait("the main menu again", lambda: "MAIN MENU" in b.lcd())


def case_sale(url, shot):
    b = Browser()
    try:
        sale(b, url)
        if shot:
            png = b.driver.find_element(By.TAG_NAME, "main").screenshot_as_png
            with open(shot, "wb") as f:
                f.write(png)
            if not png.startswith(b"\x89PNG"):
                fail("the screenshot is no PNG")
            print("screenshot: " + shot)
        # The log panel, closed at first, shows the transaction log with the
        # card data masked.
        panel = b.driver.find_element(By.ID, "log-panel")
        if panel.get_attribute("open"):
            fail("the log panel is open by default")
        panel.find_element(By.TAG_NAME, "summary").click()
        b.wait("the transaction log in its panel", lambda: len(b.text("log")) > 0)
        if "4000000000000002" in b.text("log"):
            fail("the log panel shows the PAN in clear")
        # The receipts download link names the token and gets the file.
        href = b.driver.find_element(By.ID, "receipts-link").get_attribute("href")
        status, body = get(url, urllib.parse.urlsplit(href).path + "?" + urllib.parse.urlsplit(href).query)
        if status != 200 or "************0002" not in body:
            fail("receipts.txt: %d %r" % (status, body[:200]))
    finally:
        b.close()


def case_viewers(url, _shot):
    """Two pages watch; keys from either (clicked or typed on the PC
    keyboard) reach the one terminal in order; a reload shows the terminal
    as it stands; the end of termsim is shown."""
    a, b = Browser(), Browser()
    try:
        a.open(url)
        b.open(url)
        a.press("1", "AMOUNT")
        b.wait("the other page to follow", lambda: "AMOUNT" in b.lcd())
        a.press("4", "0.04")
        b.press("2", "0.42")
        a.driver.find_element(By.TAG_NAME, "body").send_keys("7")
        a.wait("the typed digit", lambda: "4.27" in a.lcd())
        a.wait("the same amount on both", lambda: "4.27" in b.lcd())
        b.driver.refresh()
        b.wait("the page to connect after the reload", lambda: b.text("connection") == "connected")
        b.wait("the screen after the reload", lambda: "4.27" in b.lcd())
        # CANCEL back to the menu, then Exit ends termsim: both pages say so.
        b.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)  # Esc is CANCEL
        b.wait("the cancel", lambda: "Cancelled" in b.lcd())
        a.press("ENTER")
        a.wait("the main menu", lambda: "MAIN MENU" in a.lcd())
        a.press("4")
        for p in (a, b):
            p.wait("the page to say termsim has ended", lambda p=p: "termsim has ended" in p.text("connection"))
    finally:
        a.close()
        b.close()


def parts(url):
    u = urllib.parse.urlsplit(url)
    token = urllib.parse.parse_qs(u.query)["token"][0]
    return u.hostname, u.port, token


def get(url, target, headers=None):
    host, port, _ = parts(url)
    c = http.client.HTTPConnection(host, port, timeout=WAIT)
    try:
        c.putrequest("GET", target, skip_host=bool(headers and "Host" in headers))
        for k, v in (headers or {}).items():
            c.putheader(k, v)
        c.endheaders()
        r = c.getresponse()
        body = r.read().decode("utf-8", "replace")
        for h in ("Access-Control-Allow-Origin", "Access-Control-Allow-Credentials"):
            if r.getheader(h) is not None:
                fail("a CORS header in an answer: " + h)
        return r.status, body
    finally:
        c.close()


def raw(url, data):
    """Sends raw bytes; the status of termsim's answer (0 when it closed)."""
    host, port, _ = parts(url)
    with socket.create_connection((host, port), timeout=WAIT) as s:
        s.sendall(data)
        got = b""
        while b"\r\n" not in got:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    line = got.split(b"\r\n", 1)[0].split()
    return int(line[1]) if len(line) > 1 and line[1].isdigit() else 0


def case_refusals(url, termsim):
    host, port, token = parts(url)
    good = "/?token=" + token
    ws = {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Version": "13",
          "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}
    origin = "http://127.0.0.1:%d" % port
    cases = [
        # what | target | headers | status
        ("the page with its token", good, {}, 200),
        ("the page by localhost", good, {"Host": "localhost:%d" % port}, 200),
        ("no token", "/", {}, 403),
        ("an empty token", "/?token=", {}, 403),
        ("a wrong token", "/?token=" + "0" * 32, {}, 403),
        ("the token's prefix", "/?token=" + token[:-1], {}, 403),
        ("the script without token", "/app.js", {}, 403),
        ("the log without token", "/log", {}, 403),
        ("receipts without token", "/receipts.txt", {}, 403),
        ("a wrong Host", good, {"Host": "evil.example:%d" % port}, 403),
        ("a Host of another port", good, {"Host": "127.0.0.1:%d" % (port + 1 if port < 65535 else 1)}, 403),
        ("a foreign Origin", good, {"Origin": "http://evil.example"}, 403),
        ("an Origin of another scheme", good, {"Origin": "https://127.0.0.1:%d" % port}, 403),
        ("the same Origin", good, {"Origin": origin}, 200),
        ("an unknown path", "/etc/passwd?token=" + token, {}, 404),
        ("a path around the folder", "/../index.html?token=" + token, {}, 404),
        ("the upgrade without Origin", "/ws?token=" + token, ws, 403),
        ("the upgrade with a foreign Origin", "/ws?token=" + token, dict(ws, Origin="http://evil.example"), 403),
        ("the upgrade without token", "/ws", dict(ws, Origin=origin), 403),
        ("the socket without upgrade", "/ws?token=" + token, {}, 400),
        ("the token twice", good + "&token=" + token, {}, 400),
    ]
    for what, target, headers, want in cases:
        status, _ = get(url, target, headers)
        if status != want:
            fail("%s: status %d, not %d" % (what, status, want))
    # In the browser: the page without its token is refused.
    b = Browser()
    try:
        b.driver.get("http://%s:%d/" % (host, port))
        b.wait("the refusal", lambda: "token" in b.driver.find_element(By.TAG_NAME, "body").text)
        if b.driver.find_elements(By.ID, "lcd"):
            fail("the page was served without the token")
    finally:
        b.close()
    # Malformed and oversized requests: 400, and termsim goes on serving.
    for what, data in (
        ("garbage", b"GARBAGE\r\n\r\n"),
        ("a bad version", b"GET / HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n"),
        ("an oversized header", b"GET /?token=" + token.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1:" +
         str(port).encode() + b"\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n"),
        ("an oversized body", b"POST /?token=" + token.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1:" +
         str(port).encode() + b"\r\nContent-Length: 1000000\r\n\r\n" + b"x" * 2000),
        ("a target without slash", b"GET index.html HTTP/1.1\r\nHost: 127.0.0.1:" + str(port).encode() + b"\r\n\r\n"),
        ("two Host headers", b"GET /?token=" + token.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1:" + str(port).encode() +
         b"\r\nHost: evil.example\r\n\r\n"),
    ):
        status = raw(url, data)
        if status != 400:
            fail("%s: status %d, not 400" % (what, status))
    status, _ = get(url, good)
    if status != 200:
        fail("termsim stopped serving after the malformed requests")
    # A second termsim on the same port says so and ends with status 1.
    if termsim:
        work = tempfile.mkdtemp(prefix="termsim-web-")
        try:
            r = subprocess.run([termsim, "--headless", "--web-port", str(port), "--workdir", work + "/data"],
                               capture_output=True, text=True, timeout=WAIT)
            if r.returncode != 1 or ("cannot listen on 127.0.0.1:%d" % port) not in r.stderr:
                fail("a second termsim on the port: status %d, %r" % (r.returncode, r.stderr))
        finally:
            shutil.rmtree(work, ignore_errors=True)


def case_attached_sale(url, _shot):
    """The sale of the example application attached to termsim (--run),
    worked through the page as the demo's is."""
    b = Browser()
    try:
        b.open(url)
        b.wait("the application's menu", lambda: "OWN APP" in b.lcd())
        b.press("1", "AMOUNT")
        for d in "1250":
            b.press(d)
        b.wait("the amount typed", lambda: "1250" in b.lcd().replace(".", ""))
        b.press("ENTER", "INSERT CARD")
        b.card("INSERT", "ENTER PIN")
        for n in range(1, 5):
            b.press(str(n), "*" * n)
        b.press("ENTER")
        b.wait("APPROVED on the LCD", lambda: "APPROVED" in b.lcd())
        b.wait("the receipt on the printer roll", lambda: "RESPONSE CODE" in b.printer())
        roll = b.printer()
        if "************0002" not in roll or "4000000000000002" in roll:
            fail("the attached application's receipt does not show the PAN masked:\n" + roll)
    finally:
        b.close()


def case_recorded_sale(url, recording):
    """A sale worked through the page under --record: the page's keys and
    card events are in the recording as the keyboard's are, the PIN's digits
    as "*", and no PAN in clear."""
    b = Browser()
    try:
        sale(b, url)
    finally:
        b.close()
    with open(recording) as f:
        lines = [line for line in f if line.strip()]
    text = "".join(lines)
    if '"event":"INSERT"' not in text or '"type":"card"' not in text:
        fail("the card event from the page is not in the recording")
    if text.count('"key":"*"') != 4:
        fail("the PIN's four digits are not recorded as *: %d" % text.count('"key":"*"'))
    if '"key":"ENTER"' not in text:
        fail("the page's ENTER is not in the recording")
    if "4000000000000002" in text:
        fail("the recording holds the PAN in clear")


CASES = {"sale": case_sale, "recorded_sale": case_recorded_sale, "attached_sale": case_attached_sale, "viewers": case_viewers, "refusals": case_refusals}

if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in CASES:
        print(__doc__)
        sys.exit(2)
    with open(sys.argv[2]) as f:
        the_url = f.read().strip()
    CASES[sys.argv[1]](the_url, sys.argv[3] if len(sys.argv) > 3 else None)
    print("passed: " + sys.argv[1])
