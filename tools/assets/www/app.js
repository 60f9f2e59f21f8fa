// The device's own page: reads a few API routes (version, transport, access,
// status) and drives the access and token routes. Requests go to the device that served this page.
"use strict";

const API = "/api/";
const headers = { "X-API-Sem-Ver": "27.5.0" };

function $(id) { return document.getElementById(id); }

function show(text) { $("message").textContent = text; }

async function call(path, options = {}) {
  const response = await fetch(API + path, { ...options, headers: { ...headers, ...(options.headers || {}) } });
  const text = await response.text();
  let body = null;
  try { body = text ? JSON.parse(text) : null; } catch (e) { body = { error: text }; }
  if (!response.ok) throw new Error((body && body.error) || response.statusText);
  return body;
}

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
    $("status").textContent = "online";
    await refreshStatus();
    await refreshTokens();
  } catch (e) {
    $("status").textContent = "offline";
    show(e.message);
  }
}

async function refreshStatus() {
  try {
    const status = await call("status");
    $("firmware").textContent = status.firmware.version + " (" + status.firmware.branch + ")";
    $("battery").textContent = status.power.battery_charge + " %, " + status.power.state;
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

refresh();
