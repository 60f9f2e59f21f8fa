// The device's state stream messages (OVL.State.State), read from their
// protobuf wire form: only the fields this page shows.
"use strict";

const text = new TextDecoder();

// field number -> list of values: numbers for varints (BigInt beyond 2^53
// is not needed here), Uint8Array for length-delimited fields, Number for
// fixed64 (milliseconds fit).
function fields(bytes) {
  const out = new Map();
  let i = 0;
  const varint = () => {
    let value = 0, scale = 1, b;
    do {
      if (i >= bytes.length) throw new Error("truncated varint");
      b = bytes[i++];
      value += (b & 0x7f) * scale;
      scale *= 128;
    } while (b & 0x80);
    return value;
  };
  while (i < bytes.length) {
    const key = varint();
    const number = Math.floor(key / 8), wire = key & 7;
    let value;
    if (wire === 0) value = varint();
    else if (wire === 1) {
      value = 0;
      for (let k = 7; k >= 0; k--) value = value * 256 + bytes[i + k];
      i += 8;
    } else if (wire === 2) {
      const n = varint();
      value = bytes.subarray(i, i + n);
      i += n;
    } else if (wire === 5) { value = bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | bytes[i + 3] << 24; i += 4; }
    else throw new Error("wire type " + wire);
    if (!out.has(number)) out.set(number, []);
    out.get(number).push(value);
  }
  return out;
}

const one = (f, n, fallback = 0) => (f.has(n) ? f.get(n)[f.get(n).length - 1] : fallback);
const str = (f, n) => (f.has(n) ? text.decode(one(f, n)) : "");
const sub = (f, n) => (f.has(n) ? fields(one(f, n)) : null);
const zigzag = (v) => (v % 2 ? -(v + 1) / 2 : v / 2);

const BATTERY = ["discharging", "charging", "charged"];
const WIFI_STATUS = ["connected", "connecting", "disconnecting", "reconnecting"];
const BLE = ["reset", "initialization", "ready", "advertising", "connectable", "connected", "error"];

function json(f) {
  const data = f && f.has(2) ? text.decode(one(f, 2)) : "";
  try { return data ? JSON.parse(data) : null; } catch (e) { return null; }
}

const kinds = {
  1: (f) => ({ kind: "device_name", name: str(f, 1) }),
  2: (f) => {
    const known = sub(f, 2);
    if (!known) return { kind: "power", known: false };
    return { kind: "power", known: true, status: BATTERY[one(known, 1)] || "?", percent: one(known, 2),
             voltage_mv: one(known, 3), current_ma: zigzag(one(known, 4)), usb_mv: one(known, 5) };
  },
  3: (f) => ({ kind: "brightness", automatic: f.has(1), setting: f.has(2) ? one(sub(f, 2), 1) : null,
               actual: one(f, 3) }),
  4: (f) => ({ kind: "audio_volume", volume: one(f, 1) }),
  5: (f) => {
    const active = sub(f, 3);
    const wifi = { kind: "wifi", state: active ? "active" : f.has(2) ? "inactive" : "unknown", addresses: [] };
    if (active) {
      Object.assign(wifi, { status: WIFI_STATUS[one(active, 1)] || "?", ssid: str(active, 2), rssi: zigzag(one(active, 5)) });
    }
    for (const a of f.get(4) || []) wifi.addresses.push(str(fields(a), 3));
    return wifi;
  },
  10: (f) => ({ kind: "frame", screen: one(f, 1), width: one(f, 2), height: one(f, 3), encoding: one(f, 4),
                format: one(f, 5), data: f.has(6) ? one(f, 6) : new Uint8Array(0) }),
  12: (f) => ({ kind: "timer", snapshot: json(sub(f, 1)) }),
  13: (f) => ({ kind: "ble", status: BLE[one(f, 1)] || "?", remote: str(f, 2) }),
  15: (f) => ({ kind: "timer_profiles",
                profiles: (f.get(1) || []).map((p) => { const pf = fields(p); return { name: str(pf, 1), json: json(sub(pf, 2)) }; }) }),
};

// {timestamp, updates: [{kind, ...}], error: {cause, severity} | null}
export function decodeState(bytes) {
  const f = fields(bytes);
  const state = { timestamp: one(f, 1), updates: [], error: null };
  for (const u of f.get(2) || []) {
    const uf = fields(u);
    for (const [number, values] of uf) {
      const read = kinds[number];
      state.updates.push(read ? read(fields(values[0])) : { kind: "other", number });
    }
  }
  const error = sub(f, 3);
  if (error) state.error = { cause: one(error, 1), severity: one(error, 2) };
  return state;
}

// The picture as RGBA for a canvas of width x height. RGB888 pixels come in
// the device's frame buffer order: blue, green, red.
export function framePixels(frame) {
  const block = frame.format === 0 ? 3 : frame.format === 2 ? 2 : 1;
  let data = frame.data;
  if (frame.encoding === 1) {
    const out = [];
    for (let i = 0; i < data.length;) {
      const count = data[i++];
      if (count & 0x80) {
        const n = (count & 0x7f) * block;
        for (let k = 0; k < n; k++) out.push(data[i + k]);
        i += n;
      } else {
        for (let r = 0; r < count; r++) for (let k = 0; k < block; k++) out.push(data[i + k]);
        i += block;
      }
    }
    data = out;
  }
  const pixels = frame.width * frame.height;
  const rgba = new Uint8ClampedArray(pixels * 4);
  for (let p = 0; p < pixels; p++) {
    let r, g, b;
    if (frame.format === 0) { b = data[p * 3]; g = data[p * 3 + 1]; r = data[p * 3 + 2]; }
    else if (frame.format === 2) {
      const byte = data[p >> 1];
      r = g = b = ((p & 1) ? byte >> 4 : byte & 0x0f) * 17;
    } else { r = g = b = data[p]; }
    rgba.set([r, g, b, 255], p * 4);
  }
  return rgba;
}
