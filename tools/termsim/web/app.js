// termsim's page: draws what termsim sends on the WebSocket and sends the
// keypad's keys and the card panel's events back. The token of the run is
// in this page's address; every request names it.
"use strict";

(function () {
  const token = new URLSearchParams(location.search).get("token") || "";
  const q = "?token=" + encodeURIComponent(token);
  const $ = (id) => document.getElementById(id);
  const lcd = [];
  for (let i = 0; i < 8; i++) lcd.push($("lcd-" + i));
  const printer = $("printer");
  const kPrinterLines = 200;
  let socket = null;
  let ended = false;

  function setConnection(state, text) {
    const c = $("connection");
    c.className = state;
    c.textContent = text;
    document.body.dataset.connection = state;
  }

  function drawScreen(lines, mode) {
    for (let i = 0; i < 8; i++) {
      const l = lines[i] || { text: "", align: 0, highlight: false };
      const el = lcd[i];
      el.textContent = l.text;
      el.classList.toggle("hl", !!l.highlight);
      el.classList.toggle("center", l.align === 1);
      el.classList.toggle("right", l.align === 2);
    }
    $("lcd").dataset.mode = String(mode || 0);
  }

  function addPrinted(line) {
    const div = document.createElement("div");
    div.className = "paper-line";
    div.textContent = line;
    printer.appendChild(div);
    while (printer.childElementCount > kPrinterLines) printer.removeChild(printer.firstChild);
    printer.scrollTop = printer.scrollHeight;
  }

  function setProfiles(list, current) {
    const sel = $("profile");
    sel.textContent = "";
    for (const name of list) {
      const o = document.createElement("option");
      o.value = name;
      o.textContent = name;
      sel.appendChild(o);
    }
    if (current) sel.value = current;
  }

  function refreshLog() {
    if (!$("log-panel").open) return;
    fetch("log" + q, { cache: "no-store" })
      .then((r) => (r.ok ? r.text() : Promise.reject(new Error(r.status))))
      .then((t) => { $("log").textContent = t; })
      .catch(() => {});
  }

  function handle(m) {
    switch (m.type) {
      case "hello":
        drawScreen(m.lines, m.mode);
        printer.textContent = "";
        for (const l of m.printer) addPrinted(l);
        $("status").textContent = m.status;
        setProfiles(m.profiles, m.card);
        break;
      case "screen": drawScreen(m.lines, m.mode); break;
      case "print": addPrinted(m.line); refreshLog(); break;
      case "status": $("status").textContent = m.text; refreshLog(); break;
      case "card": $("card-state").textContent = "last card event: " + m.event; break;
      case "profile":
        if (m.error) $("card-state").textContent = m.error;
        else $("profile").value = m.name;
        break;
      case "end":
        ended = true;
        setConnection("ended", "termsim has ended (status " + m.status + ")");
        break;
    }
  }

  function connect() {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    socket = new WebSocket(scheme + location.host + "/ws" + q);
    socket.onopen = () => setConnection("connected", "connected");
    socket.onmessage = (e) => {
      // Counted for the benchmarks: an idle terminal sends nothing.
      document.body.dataset.messages = String(Number(document.body.dataset.messages || 0) + 1);
      let m;
      try { m = JSON.parse(e.data); } catch (_) { return; }
      handle(m);
    };
    socket.onclose = () => {
      if (!ended) setConnection("ended", "termsim has ended (connection closed)");
      for (const b of document.querySelectorAll("button[data-key], button[data-card]")) b.disabled = true;
    };
  }

  function send(text) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
  }

  document.addEventListener("click", (e) => {
    const b = e.target.closest("button");
    if (!b) return;
    if (b.dataset.key) send("key " + b.dataset.key);
    else if (b.dataset.card) send("card " + b.dataset.card);
  });
  $("profile").addEventListener("change", (e) => send("profile " + e.target.value));
  $("log-panel").addEventListener("toggle", refreshLog);
  $("log-refresh").addEventListener("click", refreshLog);

  // The PC keyboard, mapped as in the console front.
  const keyMap = {
    Enter: "ENTER", Escape: "CANCEL", Backspace: "BACKSPACE", Delete: "CLEAR", Tab: "ALPHA",
    ArrowUp: "UP", ArrowDown: "DOWN", PageDown: "PAGE",
  };
  const cardMap = { i: "INSERT", t: "TAP", s: "SWIPE", r: "REMOVE" };
  document.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.target && (e.target.tagName === "SELECT" || e.target.tagName === "INPUT")) return;
    let msg = null;
    if (e.key.length === 1 && e.key >= "0" && e.key <= "9") msg = "key " + e.key;
    else if (keyMap[e.key]) msg = "key " + keyMap[e.key];
    else if (cardMap[e.key]) msg = "card " + cardMap[e.key];
    if (!msg) return;
    e.preventDefault();
    send(msg);
  });

  connect();
})();
