// Page side of the bridge to the native core.
//
// Page -> core: a JSON text {"cmd", "args"} (or {"cmd", "bytes"}) posted to the
// WebKit message handler "parlune"; its reply is a JSON text {"ok": value} or
// {"err": "message"}. Core -> page: the core runs
// window.__PARLUNE__.emit(name, payload) in the page.

const OPENER_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

/** @type {Map<string, Set<(event: {event: string, payload: unknown}) => void>>} */
const handlers = new Map();

function messageHandler() {
  return window.webkit?.messageHandlers?.parlune;
}

function isByteBody(args) {
  return args instanceof Uint8Array || args instanceof ArrayBuffer;
}

function toBase64(body) {
  const bytes = body instanceof Uint8Array ? body : new Uint8Array(body);
  let binary = "";
  // Chunked so that a large body does not overflow the argument list.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function messageText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

function readReply(cmd, text) {
  let reply;
  try {
    reply = JSON.parse(text);
  } catch {
    throw `malformed reply to ${cmd}`;
  }
  if (reply === null || typeof reply !== "object") throw `malformed reply to ${cmd}`;
  if ("err" in reply) throw messageText(reply.err);
  return reply.ok ?? null;
}

/**
 * Calls a command of the core. Resolves with its value; rejects with the
 * error's message text (a plain string), so callers log `"<cmd> failed:", err`.
 */
export function invoke(cmd, args = {}) {
  const target = messageHandler();
  if (!target) return Promise.reject("the native shell is not available");
  const message = isByteBody(args) ? { cmd, bytes: toBase64(args) } : { cmd, args };
  let pending;
  try {
    pending = Promise.resolve(target.postMessage(JSON.stringify(message)));
  } catch (err) {
    return Promise.reject(messageText(err));
  }
  return pending.then(
    (text) => readReply(cmd, text),
    (err) => {
      throw messageText(err);
    },
  );
}

function emit(name, payload) {
  const registered = handlers.get(name);
  if (!registered) return;
  const event = { event: name, payload: payload ?? null };
  for (const handler of [...registered]) {
    try {
      handler(event);
    } catch (err) {
      console.error(`handler of ${name} failed:`, err);
    }
  }
}

/**
 * Subscribes to a core event. Resolves with a function that ends the
 * subscription; the core stops delivering the event once its last local
 * handler is gone.
 */
export async function listen(event, handler) {
  await invoke("plugin:event|listen", { event });
  if (!handlers.has(event)) handlers.set(event, new Set());
  // A wrapper per subscription, so that the same function subscribed twice
  // is also unsubscribed one at a time.
  const entry = (e) => handler(e);
  handlers.get(event).add(entry);
  let active = true;
  return async () => {
    if (!active) return;
    active = false;
    const registered = handlers.get(event);
    registered?.delete(entry);
    if (registered && registered.size === 0) {
      handlers.delete(event);
      try {
        await invoke("plugin:event|unlisten", { event });
      } catch (err) {
        console.error("plugin:event|unlisten failed:", err);
      }
    }
  };
}

function pageInfo() {
  return window.__PARLUNE__ ?? {};
}

export function platformOs() {
  return window.__PARLUNE__?.os ?? "linux";
}

/** The window that holds this page, from the page information the core injects. */
export function getCurrentWindow() {
  return {
    label: pageInfo().label,
    hide: () => invoke("plugin:window|hide"),
    startDragging: () => invoke("plugin:window|start_dragging"),
    onCloseRequested: (handler) =>
      listen("shell://close-requested", (e) => handler({ ...e, preventDefault() {} })),
    onFocusChanged: (handler) =>
      listen("shell://focus", (e) => handler({ payload: e.payload === true })),
  };
}

export function getVersion() {
  return invoke("plugin:app|version");
}

export function isAccessibilityTrusted() {
  return invoke("plugin:accessibility|check");
}

export function requestAccessibility() {
  return invoke("plugin:accessibility|request");
}

const INTERACTIVE = "button, input, textarea, select, a[href], [contenteditable]";

function onDragPress(e) {
  if (e.button !== 0 || !(e.target instanceof Element)) return;
  const region = e.target.closest("[data-shell-drag-region]");
  if (!region) return;
  const control = e.target.closest(INTERACTIVE);
  if (control && region.contains(control)) return;
  getCurrentWindow()
    .startDragging()
    .catch((err) => console.error("plugin:window|start_dragging failed:", err));
}

function onLinkClick(e) {
  if (!(e.target instanceof Element)) return;
  const link = e.target.closest("a[href]");
  if (!link) return;
  const plainPrimary = e.button === 0 && !e.ctrlKey && !e.metaKey && !e.altKey;
  const external = (plainPrimary && link.target === "_blank") || e.ctrlKey || e.shiftKey;
  if (!external) return;
  // Never let the web view open a window or navigate away for these clicks.
  e.preventDefault();
  let url;
  try {
    url = new URL(link.href);
  } catch {
    return;
  }
  if (!OPENER_SCHEMES.has(url.protocol)) return;
  invoke("plugin:opener|open_url", { url: url.href }).catch((err) =>
    console.error("plugin:opener|open_url failed:", err),
  );
}

let installed = false;

/** Installs the event entry point and the document listeners, once per page. */
export function installBridge() {
  window.__PARLUNE__ = Object.assign(window.__PARLUNE__ ?? {}, { emit });
  if (installed) return;
  installed = true;
  document.addEventListener("mousedown", onDragPress);
  document.addEventListener("click", onLinkClick);
}

installBridge();
