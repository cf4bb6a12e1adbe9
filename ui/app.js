// VELMARO VPN window: polls the interface's state once a second, redraws everything from it,
// and sends each user action as one POST to the local API. Loaded from the page's own origin
// (the server's security policy allows no inline script).
"use strict";

// Product settings and edition wording, written in when the page is embedded at build time.
const DNS_HOST = "@VELMARO_PUBLIC_DNS_HOST@";
const TXT_UNRESPONSIVE = "L'application VELMARO VPN ne répond plus. Relancez-la depuis le @VELMARO_TXT_APPS_MENU@.";
const TXT_NO_REPLY = "L'application ne répond plus.";
// The live window's title: a second start and the tray's "Ouvrir" raise the window that has
// it. A page whose process has ended, or that no longer hears from it, gives it up.
const TITLE_LIVE = "VELMARO VPN";
const TITLE_CLOSED = "VELMARO VPN (fermé)";
const TITLE_STALE = "VELMARO VPN (ne répond plus)";

const POLL_MS = 1000;
const STALE_MS = 4000;
const TOAST_MS = 3200;
const CHART_POINTS = 120;
const SCALE_STEPS = [1e4, 2.5e4, 5e4, 1e5, 2.5e5, 5e5, 1e6, 2.5e6, 5e6, 1e7, 2.5e7, 5e7, 1e8, 2.5e8, 5e8, 1e9];

const HERO = {
  on: { shield: "on", title: "Protégé", sub: "Votre trafic transite par un serveur VELMARO en France.", button: "Se déconnecter", style: "dis", enabled: true },
  off: { shield: "off", title: "Non connecté", sub: "Votre connexion n'est pas protégée.", button: "Se connecter", style: "pri", enabled: true },
  connecting: { shield: "wait", title: "Connexion en cours", sub: "Établissement du tunnel chiffré...", button: "Annuler", style: "dis", enabled: true },
  disconnecting: { shield: "wait", title: "Déconnexion en cours", sub: "Fermeture du tunnel...", button: "Veuillez patienter", style: "pri", enabled: false },
  // The helper holds the leak block without a running tunnel: nothing gets out, and only a
  // disconnect gives the network back.
  // The banner above says why; the title alone is enough here.
  blocked: { shield: "blocked", title: "Trafic bloqué", sub: "", button: "Se déconnecter", style: "dis", enabled: true },
};

// ---- Formatting -------------------------------------------------------------------------

function fmtB(value) {
  let n = typeof value === "number" && Number.isFinite(value) ? value : 0;
  const units = ["o", "Ko", "Mo", "Go", "To"];
  let u = 0;
  while (n >= 1024 && u < units.length - 1) {
    n /= 1024;
    u++;
  }
  let text;
  if (u === 0) text = String(Math.round(n));
  else if (n < 10) text = n.toFixed(2);
  else if (n < 100) text = n.toFixed(1);
  else text = n.toFixed(0);
  return text.replace(".", ",") + " " + units[u];
}

function fmtR(value) {
  return fmtB(value) + "/s";
}

function fmtT(seconds) {
  let s = Math.trunc(Number(seconds));
  if (!(s > 0)) s = 0;
  const two = (n) => String(n).padStart(2, "0");
  return two(Math.floor(s / 3600)) + ":" + two(Math.floor((s % 3600) / 60)) + ":" + two(s % 60);
}

// Whole numbers with French grouping: a narrow no-break space between groups of three digits.
function fmtN(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "-";
  return String(Math.trunc(value)).replace(/\B(?=(\d{3})+(?!\d))/g, "\u202f");
}

// The first scale step that leaves 15 % of headroom over the largest point.
function scaleTop(mx) {
  for (const step of SCALE_STEPS) if (step >= mx * 1.15) return step;
  return SCALE_STEPS[SCALE_STEPS.length - 1];
}

const str = (v) => (typeof v === "string" ? v : "");
const rec = (v) => (v && typeof v === "object" && !Array.isArray(v) ? v : {});
const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// ---- Page state -------------------------------------------------------------------------

let S = null;
let lastOk = 0;
let busy = false;
let theme = "auto";
let toastTimer = 0;
let closed = false;
let drawerOpener = null;

const $ = (id) => document.getElementById(id);
let el = {};
const lightScheme = window.matchMedia("(prefers-color-scheme: light)");

// ---- Requests ---------------------------------------------------------------------------

async function post(name, body) {
  try {
    const r = await fetch("/api/" + name, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body ?? {}),
      cache: "no-store",
    });
    const reply = await r.json();
    if (reply && typeof reply === "object") return reply;
  } catch {
    // The guard's plain-text refusal and a vanished server end up here alike.
  }
  return { ok: false, error: TXT_NO_REPLY };
}

// Polls overlap on purpose: one starts every second whatever happened to the previous one,
// and each renders what it received. Each says whether the window has the focus: the
// interface shows no desktop notification then, the window saying it already.
async function poll() {
  let snap = null;
  try {
    const r = await fetch("/api/state?focus=" + (document.hasFocus() ? "1" : "0"), { cache: "no-store" });
    if (r.ok) snap = await r.json();
  } catch {
    snap = null;
  }
  if (closed) return;
  if (!snap || typeof snap !== "object" || Array.isArray(snap)) {
    if (Date.now() - lastOk > STALE_MS) {
      showBanner(TXT_UNRESPONSIVE, null);
      document.title = TITLE_STALE;
    }
    return;
  }
  // The process is ending (quit from the tray, the end of the session): this window is done.
  if (snap.closing === true) return showClosed();
  lastOk = Date.now();
  document.title = TITLE_LIVE;
  render(snap);
}

// ---- Rendering --------------------------------------------------------------------------

// `kind`: "" for a warning, "info" for news, "alert" for a state that cuts the user off.
function showBanner(text, link, kind = "") {
  el.bannerTxt.textContent = text;
  el.banner.classList.toggle("info", kind === "info");
  el.banner.classList.toggle("alert", kind === "alert");
  const a = el.bannerLink;
  if (link) {
    a.textContent = link.text;
    if (link.href) {
      a.href = link.href;
      a.target = "_blank";
      a.rel = "noopener noreferrer";
    } else {
      a.href = "#";
      a.removeAttribute("target");
      a.removeAttribute("rel");
    }
    a.dataset.action = link.action || "";
    a.hidden = false;
  } else {
    a.hidden = true;
    a.removeAttribute("href");
    a.dataset.action = "";
  }
  el.banner.hidden = false;
}

// Only web addresses open from the update banner; anything else stays a plain text.
function safeUrl(url) {
  return /^https?:\/\//i.test(url) ? url : "";
}

function renderBanner(s, paired) {
  const t = rec(s.tunnel);
  const statusError = str(s.status_error);
  // First: no other news matters while nothing gets out. The main view's button disconnects;
  // the pairing view has none, so the banner carries the way out.
  if (s.blocked === true)
    return showBanner(str(s.block_notice), paired ? null : { text: "Se déconnecter", action: "disconnect" }, "alert");
  if (str(s.notice)) return showBanner(s.notice, null);
  if (str(s.conflict))
    return showBanner("Un autre tunnel WireGuard est actif (" + s.conflict + "). Désactivez-le, sinon VELMARO VPN ne pourra pas fonctionner.", null);
  if (statusError && paired && t.state === "on")
    return showBanner("Tunnel établi, mais VELMARO est injoignable depuis le VPN. Aucun trafic ne semble passer.", { text: "Tester la connexion", action: "diag" });
  if (statusError && paired) return showBanner(statusError, null);
  if (s.server && rec(s.server).active === false) return showBanner("Votre abonnement VELMARO VPN n'est pas actif.", null);
  const up = rec(s.update);
  if (s.update && up.available === true)
    return showBanner("La version " + str(up.latest) + " est disponible.", { text: "Télécharger", href: safeUrl(str(up.url)) || "#" }, "info");
  el.banner.hidden = true;
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function setLine(node, text) {
  setText(node, text);
  node.hidden = text === "";
}

// The exit address is either a text or the pending indicator; it is rebuilt only when that
// changes so that the spinning ring keeps turning smoothly between polls.
function setExitAddress(text, pendingLabel) {
  const key = pendingLabel ? "pending:" + pendingLabel : "text:" + text;
  if (el.exitIp.dataset.key === key) return;
  el.exitIp.dataset.key = key;
  if (!pendingLabel) {
    el.exitIp.classList.remove("pending");
    el.exitIp.textContent = text;
    return;
  }
  const ring = document.createElement("span");
  ring.className = "spin";
  ring.setAttribute("aria-hidden", "true");
  const label = document.createElement("span");
  label.textContent = pendingLabel;
  el.exitIp.classList.add("pending");
  el.exitIp.replaceChildren(ring, label);
}

function renderProfiles(srv) {
  const sel = el.selProf;
  const profiles = Array.isArray(srv.profiles) ? srv.profiles : null;
  if (profiles && sel.dataset.count !== String(profiles.length)) {
    const options = profiles.map((p) => {
      const o = document.createElement("option");
      o.value = str(rec(p).id);
      o.textContent = str(rec(p).label);
      return o;
    });
    sel.replaceChildren(...options);
    sel.dataset.count = String(profiles.length);
  }
  const current = str(srv.profile);
  if (current && !busy && document.activeElement !== sel) sel.value = current;
  sel.disabled = !profiles;
  if (profiles) {
    const match = profiles.find((p) => str(rec(p).id) === current);
    setText(el.profTxt, match ? str(rec(match).text) : "");
  }
}

function render(s) {
  S = s;
  const settings = rec(s.settings);
  applyTheme(settings.theme);
  setText(el.ver, str(s.version));

  const paired = s.paired === true;
  el.vPair.hidden = paired;
  el.vMain.hidden = !paired;
  setText(el.devname, paired ? str(rec(s.device).name) : "");

  renderBanner(s, paired);
  if (!paired) return;

  const t = rec(s.tunnel);
  const dev = rec(s.device);
  const srv = rec(s.server);
  const state = t.state;
  const on = state === "on";

  // Hero
  const h = blockedView(s) ? HERO.blocked : HERO[state] || HERO.off;
  el.shield.className = "shield " + h.shield;
  el.hero.classList.toggle("on", on);
  setText(el.stTxt, h.title);
  setText(el.stSub, h.sub);
  setText(el.bConn, h.button);
  el.bConn.className = "btn big " + h.style;
  el.bConn.disabled = !h.enabled;
  el.timer.hidden = !(on && typeof t.since === "number");
  clock();

  setLine(el.connErr, str(t.error) || (state === "off" ? str(t.engine_error) : ""));

  // Exit address
  const exitIp = str(srv.exit_ip);
  const rotating = srv.rotating === true;
  if (!on) {
    setExitAddress("-", "");
    setText(el.exitSub, "Non connecté");
  } else if (rotating || !exitIp) {
    setExitAddress("", rotating ? "Attribution en cours" : "Chargement");
    setText(el.exitSub, "France");
  } else {
    setExitAddress(exitIp, "");
    setText(el.exitSub, srv.dedicated === true ? "France, IP dédiée VELMARO" : "France, IP partagée VELMARO");
  }
  const ip6 = str(srv.exit_ip6);
  setLine(el.exitIp6, on && ip6 && !rotating ? "IPv6 : " + ip6 : "");
  el.bRot.hidden = srv.dedicated === true;
  el.bRot.disabled = !(on && exitIp && !rotating);

  // Addresses
  setText(el.locIp, str(dev.ip));
  setText(el.dnsIp, DNS_HOST);
  setText(el.srv, str(dev.server));

  renderProfiles(srv);

  // Traffic
  const samples = Array.isArray(t.samples) ? t.samples : [];
  setText(el.rxRate, fmtR(num(t.rx_rate)));
  setText(el.txRate, fmtR(num(t.tx_rate)));
  setText(el.rxTot, fmtB(num(t.rx)));
  setText(el.txTot, fmtB(num(t.tx)));
  let peak = 0;
  for (const p of samples) peak = Math.max(peak, num(rec(p).rx), num(rec(p).tx));
  setText(el.peak, fmtR(peak));

  setText(el.nVis, fmtN(srv.visited));
  setText(el.nBlk, fmtN(srv.blocked));

  el.sStart.checked = settings.start_with_windows === true;
  el.sAuto.checked = settings.auto_connect === true;
  el.sStay.checked = settings.stay_connected === true;

  draw(samples);
}

// The block shows instead of the tunnel state, except while the disconnect that lifts it runs.
function blockedView(s) {
  return !!s && s.blocked === true && rec(s.tunnel).state !== "disconnecting";
}

function clock() {
  if (!S || S.paired !== true) return;
  const since = rec(S.tunnel).since;
  if (typeof since !== "number") return;
  setText(el.timer, fmtT(Date.now() / 1000 - since));
}

// ---- Theme ------------------------------------------------------------------------------

function applyTheme(choice) {
  theme = typeof choice === "string" && choice ? choice : "auto";
  const effective = theme === "auto" ? (lightScheme.matches ? "light" : "dark") : theme;
  if (document.documentElement.dataset.theme !== effective) {
    document.documentElement.dataset.theme = effective;
    if (S && S.tunnel) draw(rec(S.tunnel).samples);
  }
  for (const b of el.sTheme.querySelectorAll("button")) {
    const current = b.dataset.v === theme;
    b.classList.toggle("on", current);
    b.setAttribute("aria-pressed", String(current));
  }
}

function chooseTheme(value) {
  applyTheme(value);
  post("settings", { theme: value }).then(poll);
}

// ---- Traffic chart ----------------------------------------------------------------------

function draw(list) {
  const cv = el.cv;
  const w = cv.clientWidth;
  const h = cv.clientHeight;
  if (!w || !h) return;
  const ratio = window.devicePixelRatio || 1;
  const bw = Math.round(w * ratio);
  const bh = Math.round(h * ratio);
  if (cv.width !== bw || cv.height !== bh) {
    cv.width = bw;
    cv.height = bh;
  }
  const ctx = cv.getContext("2d");
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, w, h);

  const all = Array.isArray(list) ? list : [];
  const recent = all.slice(-CHART_POINTS).map((p) => ({ rx: num(rec(p).rx), tx: num(rec(p).tx) }));
  const points = Array.from({ length: CHART_POINTS - recent.length }, () => ({ rx: 0, tx: 0 })).concat(recent);

  let mx = 0;
  for (const p of points) mx = Math.max(mx, p.rx, p.tx);
  const top = scaleTop(mx);
  setText(el.ymax, fmtR(top));

  const css = getComputedStyle(document.documentElement);
  const colour = (name) => css.getPropertyValue(name).trim();
  const plotTop = 14;
  const plotBottom = h - 18;
  const plotH = h - 32;

  ctx.save();
  ctx.strokeStyle = colour("--line");
  ctx.lineWidth = 1;
  ctx.setLineDash([3, 5]);
  for (let g = 0; g <= 4; g++) {
    const y = Math.round(plotTop + (plotH * g) / 4) + 0.5;
    ctx.beginPath();
    ctx.moveTo(0, y);
    ctx.lineTo(w, y);
    ctx.stroke();
  }
  ctx.restore();

  const series = (key, col, alpha) => {
    const xy = points.map((p, i) => [(i * w) / (CHART_POINTS - 1), h - 18 - plotH * Math.min(1, p[key] / top)]);
    ctx.beginPath();
    ctx.moveTo(xy[0][0], xy[0][1]);
    for (let i = 1; i < xy.length; i++) {
      const [x0, y0] = xy[i - 1];
      const [x1, y1] = xy[i];
      const mid = (x0 + x1) / 2;
      ctx.bezierCurveTo(mid, y0, mid, y1, x1, y1);
    }
    ctx.lineWidth = 2.2;
    ctx.lineJoin = "round";
    ctx.strokeStyle = col;
    ctx.stroke();
    ctx.lineTo(xy[xy.length - 1][0], plotBottom);
    ctx.lineTo(xy[0][0], plotBottom);
    ctx.closePath();
    const fill = ctx.createLinearGradient(0, plotTop, 0, plotBottom);
    fill.addColorStop(0, col + alpha);
    fill.addColorStop(1, col + "00");
    ctx.fillStyle = fill;
    ctx.fill();
  };
  series("tx", colour("--up"), "33");
  series("rx", colour("--dn"), "44");
}

// ---- Feedback ---------------------------------------------------------------------------

function toast(text) {
  el.toast.textContent = str(text);
  el.toast.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => (el.toast.hidden = true), TOAST_MS);
}

function openDrawer() {
  if (!el.drawer.hidden) return;
  drawerOpener = document.activeElement;
  el.drawer.hidden = false;
  el.btnSet.setAttribute("aria-expanded", "true");
  el.bClose.focus();
}

function closeDrawer() {
  if (el.drawer.hidden) return;
  el.drawer.hidden = true;
  el.btnSet.setAttribute("aria-expanded", "false");
  if (drawerOpener && drawerOpener.isConnected && typeof drawerOpener.focus === "function") drawerOpener.focus();
  drawerOpener = null;
}

function diagLine(text, ok) {
  const d = document.createElement("div");
  d.className = "dl " + (ok ? "ok" : "ko");
  d.textContent = text;
  return d;
}

function runDiag() {
  openDrawer();
  el.diag.hidden = false;
  const waiting = document.createElement("div");
  waiting.className = "dl";
  waiting.textContent = "Test en cours...";
  el.diag.replaceChildren(waiting);
  post("diag").then((r) => {
    if (closed) return;
    if (!r.ok) {
      el.diag.replaceChildren(diagLine("Test impossible", false));
      return;
    }
    const lines = [];
    for (const item of Array.isArray(r.results) ? r.results : []) {
      const res = rec(item);
      const ok = res.ok === true;
      lines.push(diagLine((ok ? "OK" : "Échec") + " : " + str(res.name), ok));
      const detail = document.createElement("div");
      detail.className = "dd";
      detail.textContent = str(res.detail);
      lines.push(detail);
    }
    el.diag.replaceChildren(...lines);
  });
}

// `error`: why the tunnel stayed up, when the quit could not bring it down.
function showClosed(error = "") {
  if (closed) return;
  closed = true;
  clearTimeout(toastTimer);
  document.title = TITLE_CLOSED;
  const lines = ["VELMARO VPN est fermé. Vous pouvez fermer cette fenêtre.", error].filter(Boolean).map((t) => {
    const p = document.createElement("p");
    p.style.cssText = "margin:40px;font-family:sans-serif";
    p.textContent = t;
    return p;
  });
  document.body.replaceChildren(...lines);
  setTimeout(() => window.close(), 600);
}

// ---- Wiring -----------------------------------------------------------------------------

function normaliseCode(text) {
  let v = text.toUpperCase().replace(/[^A-Z0-9]/g, "").slice(0, 8);
  if (v.length > 4) v = v.slice(0, 4) + "-" + v.slice(4);
  return v;
}

function wire() {
  for (const id of ["banner", "bannerTxt", "bannerLink", "devname", "btnTheme", "btnSet", "vPair", "fPair", "code", "bPair",
    "pairErr", "vMain", "hero", "shield", "stTxt", "stSub", "timer", "bConn", "connErr", "exitIp", "exitIp6", "exitSub",
    "bRot", "locIp", "dnsIp", "srv", "selProf", "profTxt", "rxRate", "txRate", "rxTot", "txTot", "peak", "cv", "ymax",
    "nVis", "nBlk", "drawer", "bClose", "sStart", "sAuto", "sStay", "sTheme", "bDiag", "diag", "bUnpair", "bQuit", "ver",
    "toast"])
    el[id] = $(id);

  el.code.addEventListener("input", () => {
    el.code.value = normaliseCode(el.code.value);
  });

  el.fPair.addEventListener("submit", (e) => {
    e.preventDefault();
    el.pairErr.hidden = true;
    el.bPair.disabled = true;
    el.bPair.textContent = "Association...";
    post("pair", { code: el.code.value }).then((r) => {
      el.bPair.disabled = false;
      el.bPair.textContent = "Associer";
      if (!r.ok) {
        el.pairErr.textContent = str(r.error);
        el.pairErr.hidden = false;
        return;
      }
      el.code.value = "";
      poll();
    });
  });

  el.bConn.addEventListener("click", () => {
    const state = S && rec(S.tunnel).state;
    const name = state === "on" || state === "connecting" || blockedView(S) ? "disconnect" : "connect";
    el.bConn.disabled = true;
    setTimeout(poll, 300);
    post(name).then((r) => {
      if (!r.ok) toast(r.error);
      poll();
    });
  });

  el.bRot.addEventListener("click", () => {
    el.bRot.disabled = true;
    post("rotate").then((r) => {
      if (!r.ok) toast(r.error);
      poll();
    });
  });

  el.selProf.addEventListener("change", () => {
    busy = true;
    el.selProf.disabled = true;
    post("profile", { profile: el.selProf.value }).then((r) => {
      busy = false;
      toast(r.ok ? "Filtrage mis à jour" : r.error);
      poll();
    });
  });

  const switches = [[el.sStart, "start_with_windows"], [el.sAuto, "auto_connect"], [el.sStay, "stay_connected"]];
  for (const [sw, key] of switches) {
    sw.addEventListener("change", () => {
      post("settings", { [key]: sw.checked }).then((r) => {
        if (!r.ok) toast(r.error);
        poll();
      });
    });
  }

  el.btnTheme.addEventListener("click", () => {
    const saved = S && rec(S.settings).theme;
    chooseTheme(saved === "dark" ? "light" : "dark");
  });
  for (const b of el.sTheme.querySelectorAll("button")) b.addEventListener("click", () => chooseTheme(b.dataset.v));

  el.btnSet.addEventListener("click", openDrawer);
  el.bClose.addEventListener("click", closeDrawer);
  el.drawer.addEventListener("click", (e) => {
    if (e.target === el.drawer) closeDrawer();
  });
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && !el.drawer.hidden) {
      e.preventDefault();
      closeDrawer();
    }
  });

  el.bDiag.addEventListener("click", runDiag);
  el.bannerLink.addEventListener("click", (e) => {
    if (el.bannerLink.dataset.action === "diag") {
      e.preventDefault();
      runDiag();
    } else if (el.bannerLink.dataset.action === "disconnect") {
      e.preventDefault();
      post("disconnect").then((r) => {
        if (!r.ok) toast(r.error);
        poll();
      });
    } else if (el.bannerLink.getAttribute("href") === "#") {
      e.preventDefault();
    }
  });

  el.bUnpair.addEventListener("click", () => {
    if (!window.confirm("Dissocier cet ordinateur ? Il sera supprimé de la liste de vos appareils et le VPN sera désactivé.")) return;
    post("unpair").then((r) => {
      if (!r.ok) toast(r.error);
      else closeDrawer();
      poll();
    });
  });

  el.bQuit.addEventListener("click", () => {
    const state = S && rec(S.tunnel).state;
    const stay = S && rec(S.settings).stay_connected === true;
    // The quit action also lifts a block held without a tunnel.
    if ((state === "on" || blockedView(S)) && !stay && !window.confirm("Le VPN sera déconnecté. Quitter ?")) return;
    // A refused quit (the process too busy, or gone) leaves the page as it is; one that ran
    // ends the process even when the tunnel could not be brought down, and says so.
    post("quit").then((r) => {
      if (r.ok) showClosed();
      else if (r.closing === true) showClosed(str(r.error));
      else toast(str(r.error));
    });
  });

  // A focus change is told at once, not at the next poll.
  window.addEventListener("focus", poll);
  window.addEventListener("blur", poll);
  window.addEventListener("resize", () => {
    if (!closed && S && S.tunnel) draw(rec(S.tunnel).samples);
  });
  lightScheme.addEventListener("change", () => {
    if (!closed && theme === "auto") applyTheme("auto");
  });
}

wire();
poll();
setInterval(poll, POLL_MS);
setInterval(() => {
  if (!closed) clock();
}, POLL_MS);
