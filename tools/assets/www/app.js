// The device's own page: the live state from the state stream (the front
// panel as it is drawn), the back panel from the screen route once a second
// while the page is visible, the timer's start, pause and skip through the
// timer routes, a few API routes (version, transport, access, status) and the
// access and token routes. Requests go to the device that served this page;
// where it wants the access key or a token, the page asks for one.
import { decodeState, framePixels } from "./state.js";

const API = "/api/";
const VERSION = "27.5.0";
const headers = { "X-API-Sem-Ver": VERSION };
const TOKEN_KEY = "ovrelta-token";

function token() { return sessionStorage.getItem(TOKEN_KEY) || ""; }

function requestHeaders(extra = {}) {
  return { ...headers, ...(token() ? { "X-API-Token": token() } : {}), ...extra };
}

function $(id) { return document.getElementById(id); }

function show(text) { $("message").textContent = text; }

class Refused extends Error {}

async function call(path, options = {}) {
  const response = await fetch(API + path, { ...options, headers: requestHeaders(options.headers) });
  const text = await response.text();
  let body = null;
  try { body = text ? JSON.parse(text) : null; } catch (e) { body = { error: text }; }
  if (response.status === 403) throw new Refused((body && body.error) || "Forbidden");
  if (!response.ok) throw new Error((body && body.error) || response.statusText);
  return body;
}

// The key or token prompt: shown when the device refuses the page.
function askForKey(text) {
  $("login").hidden = false;
  $("login-message").textContent = text;
  $("status").textContent = "locked";
}

$("login-form").onsubmit = (event) => {
  event.preventDefault();
  sessionStorage.setItem(TOKEN_KEY, new FormData(event.target).get("token"));
  $("login").hidden = true;
  start();
};

function when(ms) {
  const n = Number(ms);
  return n > 0 ? new Date(n).toLocaleString() : "never";
}

async function refresh() {
  try {
    $("api-version").textContent = (await call("version")).api_semver;
    $("transport").textContent = (await call("transport")).type === "wifi" ? "Wi-Fi" : "USB";
    const access = await call("access");
    $("access-mode").textContent = access.mode + (access.key_valid ? " (key set)" : "");
    document.querySelector("#access-form select").value = access.mode;
    await refreshStatus();
    await refreshTokens();
  } catch (e) {
    if (e instanceof Refused) { askForKey("The device wants its access key or an API token."); return; }
    $("status").textContent = "offline";
    show(e.message);
  }
}

// --- The live state ---------------------------------------------------

const live = { timer: null, profiles: [], deviceOffset: 0, stream: null };

// The device's clock, from the stream's time stamps.
function deviceNow() { return Date.now() + live.deviceOffset; }

function set(id, value) { $(id).textContent = value; }

function minutes(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}

function timeLeft(snapshot) {
  const body = snapshot.snapshot;
  const left = body.type === "SIMPLE" ? body.time_left_ms : body.type === "INTERVAL" ? body.current_interval_time_left_ms : null;
  if (left === null || left === undefined) return null;
  return body.is_paused ? left : left - (deviceNow() - snapshot.snapshot_timestamp_ms);
}

function showTimer() {
  const snapshot = live.timer;
  if (!snapshot || !snapshot.snapshot) return;
  const body = snapshot.snapshot;
  let state = body.type === "NOT_STARTED" ? "stopped" : body.is_paused ? "paused" : "running";
  if (body.type === "INTERVAL") state += ", " + (body.current_interval % 2 ? "rest" : "work") + " " + (Math.floor(body.current_interval / 2) + 1);
  set("timer-state", state);
  const left = timeLeft(snapshot);
  set("timer-left", left === null ? "-" : minutes(left));
  $("timer-pause").textContent = body.is_paused ? "Resume" : "Pause";
}

function drawFrame(frame) {
  const canvas = $(frame.screen === 0 ? "front" : "back");
  if (canvas.width !== frame.width) { canvas.width = frame.width; canvas.height = frame.height; }
  canvas.getContext("2d").putImageData(new ImageData(framePixels(frame), frame.width, frame.height), 0, 0);
  canvas.dataset.frames = String(Number(canvas.dataset.frames || 0) + 1);
}

function apply(update) {
  switch (update.kind) {
  case "device_name": set("name", update.name); break;
  case "power":
    set("battery", update.known ? update.percent + " %, " + update.status + ", " + update.voltage_mv + " mV" : "unknown");
    set("usb", update.known ? (update.usb_mv > 0 ? update.usb_mv + " mV" : "not connected") : "-");
    break;
  case "brightness": set("brightness", update.actual + " %" + (update.automatic ? " (automatic)" : " (manual)")); break;
  case "audio_volume": set("volume", update.volume + " %"); break;
  case "wifi":
    set("wifi", update.state === "active" ? update.status + " to " + update.ssid + " (" + update.rssi + " dBm)" +
        (update.addresses.length ? ", " + update.addresses.join(", ") : "") : update.state);
    break;
  case "ble": set("ble", update.status + (update.remote ? " " + update.remote : "")); break;
  case "timer": live.timer = update.snapshot; showTimer(); break;
  case "timer_profiles": live.profiles = update.profiles; break;
  case "frame": drawFrame(update); break;
  default: break;
  }
}

function connectStream() {
  const query = new URLSearchParams({ "x-api-sem-ver": VERSION });
  if (token()) query.set("x-api-token", token());
  const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + API + "status/ws?" + query);
  ws.binaryType = "arraybuffer";
  live.stream = ws;
  ws.onopen = () => { ws.send(JSON.stringify({ enable: true, send: "all" })); };
  ws.onmessage = (event) => {
    if (typeof event.data === "string") return;
    const state = decodeState(new Uint8Array(event.data));
    if (state.error) { set("status", "too many viewers"); show("The device serves four viewers at a time."); return; }
    live.deviceOffset = state.timestamp - Date.now();
    $("status").textContent = "online";
    for (const update of state.updates) apply(update);
  };
  ws.onclose = () => {
    if (live.stream !== ws) return;
    $("status").textContent = "reconnecting\u2026";
    setTimeout(start, 2000);
  };
}

// --- The back panel: the stream carries only the front one ---------------

// One picture a second costs the device a frame copy and 8.5 KB of Base64;
// a hidden page asks for none.
const BACK_PERIOD_MS = 1000;
const back = { timer: null, busy: false };

async function refreshBack() {
  back.timer = null;
  if (back.busy || document.visibilityState !== "visible") return;
  back.busy = true;
  try {
    const response = await fetch(API + "screen?display=1", { headers: requestHeaders() });
    if (response.ok) {
      const bytes = Uint8Array.from(atob((await response.text()).trim()), (c) => c.charCodeAt(0));
      if (bytes.length === 160 * 80 / 2) drawFrame({ screen: 1, width: 160, height: 80, encoding: 0, format: 2, data: bytes });
    }
  } catch (e) { /* the next look tries again */ }
  back.busy = false;
  if (document.visibilityState === "visible") back.timer = setTimeout(refreshBack, BACK_PERIOD_MS);
}

// Once a second from now while the page is visible; a look already on its
// way keeps its own pace.
function watchBack() {
  if (back.timer === null && !back.busy) refreshBack();
}

document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible") watchBack();
});

// --- The timer buttons: a new snapshot for the timer route --------------

async function putSnapshot(body) {
  try { await call("vexa/snapshot", { method: "PUT", body: JSON.stringify(body) }); show(""); }
  catch (e) { show("Timer: " + e.message); }
}

function startTimer() {
  const profile = live.profiles.length ? live.profiles[0].json : null;
  if (!profile) { show("Timer: no profile yet"); return; }
  const settings = profile.timer_settings;
  const body = { type: settings.type, card_id: profile.id, is_paused: false };
  if (profile.ovrelta_settings) body.ovrelta_settings = profile.ovrelta_settings;
  if (settings.type === "INTERVAL") {
    Object.assign(body, { current_interval: 0, current_interval_time_total_ms: settings.interval_work_ms,
                          current_interval_time_left_ms: settings.interval_work_ms, interval_settings: settings });
  } else if (settings.type === "SIMPLE") {
    body.time_left_ms = settings.total_time_ms;
  }
  putSnapshot({ snapshot: body, snapshot_timestamp_ms: deviceNow() });
}

function pauseTimer() {
  const snapshot = live.timer;
  if (!snapshot || snapshot.snapshot.type === "NOT_STARTED") return;
  const body = { ...snapshot.snapshot };
  const left = timeLeft(snapshot);
  if (!body.is_paused && left !== null) {
    if (body.type === "SIMPLE") body.time_left_ms = Math.max(0, Math.round(left));
    else body.current_interval_time_left_ms = Math.max(0, Math.round(left));
  }
  body.is_paused = !body.is_paused;
  putSnapshot({ snapshot: body, snapshot_timestamp_ms: deviceNow() });
}

function skipTimer() {
  const snapshot = live.timer;
  if (!snapshot || snapshot.snapshot.type !== "INTERVAL") return;
  const body = { ...snapshot.snapshot };
  const settings = body.interval_settings;
  body.current_interval += 1;
  body.current_interval_time_total_ms = body.current_interval % 2 ? settings.interval_rest_ms : settings.interval_work_ms;
  body.current_interval_time_left_ms = body.current_interval_time_total_ms;
  putSnapshot({ snapshot: body, snapshot_timestamp_ms: deviceNow() });
}

$("timer-start").onclick = startTimer;
$("timer-pause").onclick = pauseTimer;
$("timer-skip").onclick = skipTimer;
setInterval(showTimer, 500);

// The stream needs access like every route: ask first, then connect.
async function start() {
  try {
    await call("name");
  } catch (e) {
    if (e instanceof Refused) { askForKey("The device wants its access key or an API token."); return; }
    $("status").textContent = "offline";
    show(e.message);
    setTimeout(start, 2000);
    return;
  }
  connectStream();
  watchBack();
  refresh();
}

async function refreshStatus() {
  try {
    const status = await call("status");
    $("firmware").textContent = status.firmware.version + " (" + status.firmware.branch + ")";
    $("uptime").textContent = status.system.uptime;
  } catch (e) { show("Status: " + e.message); }
}

async function refreshTokens() {
  const list = $("tokens");
  list.textContent = "";
  let tokens = [];
  try { tokens = (await call("access/tokens")).tokens; } catch (e) { show("Tokens: " + e.message); return; }
  for (const t of tokens) {
    const row = document.createElement("tr");
    for (const v of [t.display_id, t.name, when(t.created_at), when(t.last_used_at)]) {
      const cell = document.createElement("td");
      cell.textContent = v;
      row.appendChild(cell);
    }
    const cell = document.createElement("td");
    const button = document.createElement("button");
    button.textContent = "Revoke";
    button.onclick = async () => {
      try { await call("access/tokens/" + encodeURIComponent(t.short_id), { method: "DELETE" }); show("Revoked"); }
      catch (e) { show(e.message); }
      refreshTokens();
    };
    cell.appendChild(button);
    row.appendChild(cell);
    list.appendChild(row);
  }
}

$("access-form").onsubmit = async (event) => {
  event.preventDefault();
  const form = new FormData(event.target);
  const query = new URLSearchParams({ mode: form.get("mode") });
  if (form.get("key")) query.set("key", form.get("key"));
  try { await call("access?" + query, { method: "POST" }); show("Access saved"); }
  catch (e) { show(e.message); }
  refresh();
};

$("token-form").onsubmit = async (event) => {
  event.preventDefault();
  const name = new FormData(event.target).get("name");
  try {
    const token = await call("access/tokens", { method: "POST", body: JSON.stringify({ name }) });
    $("new-token-value").textContent = token.token;
    $("new-token").hidden = false;
  } catch (e) { show(e.message); }
  refreshTokens();
};

start();
