import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  getCurrentWindow,
  getVersion,
  installBridge,
  invoke,
  isAccessibilityTrusted,
  listen,
  platformOs,
  requestAccessibility,
} from "../src/shell/index.js";

let postMessage;
let replyFor;

beforeEach(() => {
  replyFor = () => JSON.stringify({ ok: null });
  postMessage = vi.fn((text) => Promise.resolve(replyFor(JSON.parse(text))));
  window.webkit = { messageHandlers: { parlune: { postMessage } } };
});

afterEach(() => {
  delete window.webkit;
  document.body.innerHTML = "";
});

const posted = () => postMessage.mock.calls.map(([text]) => JSON.parse(text));

describe("invoke", () => {
  it("posts the command and its arguments as one JSON text", async () => {
    await invoke("choose_action", { requestId: 7, mode: "explain" });
    expect(postMessage).toHaveBeenCalledWith('{"cmd":"choose_action","args":{"requestId":7,"mode":"explain"}}');
  });

  it("sends an empty argument object by default", async () => {
    await invoke("get_locale");
    expect(posted()).toEqual([{ cmd: "get_locale", args: {} }]);
  });

  it("sends a byte body as base64", async () => {
    await invoke("upload", new Uint8Array([0, 1, 2, 250, 255]));
    expect(posted()).toEqual([{ cmd: "upload", bytes: "AAEC+v8=" }]);
  });

  it.each([
    ["a value", { ok: "fr" }, "fr"],
    ["a record", { ok: { mode: null, registered: false } }, { mode: null, registered: false }],
    ["false", { ok: false }, false],
    ["null", { ok: null }, null],
    ["no value at all", {}, null],
  ])("resolves with %s", async (_, reply, expected) => {
    replyFor = () => JSON.stringify(reply);
    await expect(invoke("x")).resolves.toEqual(expected);
  });

  it.each([
    ["the core's error text", () => Promise.resolve('{"err":"this pick is no longer current"}'), "this pick is no longer current"],
    ["a reply that is not JSON", () => Promise.resolve("<html>"), "malformed reply to x"],
    ["a reply that is not an object", () => Promise.resolve("42"), "malformed reply to x"],
    ["a rejected post", () => Promise.reject(new Error("view gone")), "view gone"],
    [
      "a post that throws",
      () => {
        throw new TypeError("not allowed");
      },
      "not allowed",
    ],
  ])("rejects with a plain message for %s", async (_, post, message) => {
    window.webkit.messageHandlers.parlune.postMessage = post;
    const failure = await invoke("x").catch((err) => err);
    expect(failure).toBe(message);
  });

  it("rejects when the page runs outside the native shell", async () => {
    delete window.webkit;
    await expect(invoke("x")).rejects.toBeTypeOf("string");
  });
});

describe("events", () => {
  it("asks the core for the event, then hands each emit to the handler", async () => {
    const seen = [];
    const unlisten = await listen("picker:show", (e) => seen.push(e));
    expect(posted()).toEqual([{ cmd: "plugin:event|listen", args: { event: "picker:show" } }]);

    window.__PARLUNE__.emit("picker:show", { requestId: 3 });
    window.__PARLUNE__.emit("picker:show");
    window.__PARLUNE__.emit("other", { requestId: 4 });
    expect(seen).toEqual([
      { event: "picker:show", payload: { requestId: 3 } },
      { event: "picker:show", payload: null },
    ]);
    await unlisten();
  });

  it("tells the core to stop only when the last handler of the event is gone", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await listen("pointer:move", first);
    const stopSecond = await listen("pointer:move", second);

    await stopFirst();
    await stopFirst();
    window.__PARLUNE__.emit("pointer:move", null);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    expect(posted().filter((m) => m.cmd === "plugin:event|unlisten")).toEqual([]);

    await stopSecond();
    expect(posted().filter((m) => m.cmd === "plugin:event|unlisten")).toEqual([
      { cmd: "plugin:event|unlisten", args: { event: "pointer:move" } },
    ]);
  });

  it("registers nothing when the core refuses the subscription", async () => {
    replyFor = () => '{"err":"not allowed"}';
    const handler = vi.fn();
    await expect(listen("auth:signed-out", handler)).rejects.toBe("not allowed");
    window.__PARLUNE__.emit("auth:signed-out", null);
    expect(handler).not.toHaveBeenCalled();
  });

  it("keeps delivering to other handlers when one throws", async () => {
    const after = vi.fn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const stopA = await listen("main:hidden", () => {
      throw new Error("boom");
    });
    const stopB = await listen("main:hidden", after);
    window.__PARLUNE__.emit("main:hidden", null);
    expect(after).toHaveBeenCalled();
    await stopA();
    await stopB();
  });

  it("keeps the page information that the core injected", () => {
    window.__PARLUNE__ = { label: "picker", os: "linux" };
    installBridge();
    expect(window.__PARLUNE__).toMatchObject({ label: "picker", os: "linux" });
    expect(window.__PARLUNE__.emit).toBeTypeOf("function");
  });
});

describe("window, app and accessibility calls", () => {
  it.each([
    ["hide", () => getCurrentWindow().hide(), "plugin:window|hide"],
    ["startDragging", () => getCurrentWindow().startDragging(), "plugin:window|start_dragging"],
    ["getVersion", () => getVersion(), "plugin:app|version"],
    ["isAccessibilityTrusted", () => isAccessibilityTrusted(), "plugin:accessibility|check"],
    ["requestAccessibility", () => requestAccessibility(), "plugin:accessibility|request"],
  ])("%s calls %s", async (_, call, cmd) => {
    await call();
    expect(posted().map((m) => m.cmd)).toEqual([cmd]);
  });

  it("takes the label from the page information without a call", () => {
    window.__PARLUNE__.label = "popup";
    expect(getCurrentWindow().label).toBe("popup");
    expect(postMessage).not.toHaveBeenCalled();
  });

  it("reports focus changes as booleans", async () => {
    const seen = [];
    const stop = await getCurrentWindow().onFocusChanged((e) => seen.push(e.payload));
    window.__PARLUNE__.emit("shell://focus", true);
    window.__PARLUNE__.emit("shell://focus", false);
    expect(seen).toEqual([true, false]);
    await stop();
  });

  it("notifies close requests with an event that can be prevented", async () => {
    const seen = [];
    const stop = await getCurrentWindow().onCloseRequested((e) => seen.push(e));
    window.__PARLUNE__.emit("shell://close-requested", null);
    expect(seen).toHaveLength(1);
    expect(() => seen[0].preventDefault()).not.toThrow();
    await stop();
  });

  it.each([
    [{ label: "main", os: "macos" }, "macos"],
    [{ label: "main", os: "linux" }, "linux"],
    [{ label: "main" }, "linux"],
  ])("platformOs of %j is %s", (info, os) => {
    window.__PARLUNE__ = { ...info, emit: window.__PARLUNE__.emit };
    expect(platformOs()).toBe(os);
  });
});

describe("drag regions", () => {
  function press(selector, init = {}) {
    document.body.innerHTML = `
      <header data-shell-drag-region><span class="brand">Parlune</span><button class="close"><b>×</b></button></header>
      <main><p class="outside">text</p></main>`;
    document.querySelector(selector).dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, ...init }));
    return posted().map((m) => m.cmd);
  }

  it.each([
    ["a primary press on the bar's text", ".brand", {}, ["plugin:window|start_dragging"]],
    ["a press on the bar itself", "header", {}, ["plugin:window|start_dragging"]],
    ["a press inside a button of the bar", ".close b", {}, []],
    ["a secondary press on the bar", ".brand", { button: 2 }, []],
    ["a press outside any drag region", ".outside", {}, []],
  ])("%s", (_, selector, init, expected) => {
    expect(press(selector, init)).toEqual(expected);
  });
});

describe("links", () => {
  function click(href, { target = "", ...init } = {}) {
    document.body.innerHTML = `<a href="${href}" target="${target}"><span>link</span></a>`;
    const event = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
    let prevented = null;
    // Runs after the bridge's listener; keeps jsdom from trying to navigate.
    window.addEventListener(
      "click",
      (e) => {
        prevented = e.defaultPrevented;
        e.preventDefault();
      },
      { once: true },
    );
    document.querySelector("span").dispatchEvent(event);
    return { prevented, opened: posted().filter((m) => m.cmd === "plugin:opener|open_url").map((m) => m.args.url) };
  }

  it.each([
    ["a _blank https link", "https://example.com/a", { target: "_blank" }, true, ["https://example.com/a"]],
    ["a _blank mailto link", "mailto:help@example.com", { target: "_blank" }, true, ["mailto:help@example.com"]],
    ["a Ctrl-click on a plain link", "http://example.com/", { ctrlKey: true }, true, ["http://example.com/"]],
    ["a Shift-click on a tel link", "tel:+331234", { shiftKey: true }, true, ["tel:+331234"]],
    ["a _blank link of another scheme", "file:///etc/passwd", { target: "_blank" }, true, []],
    ["a plain click on a page link", "https://example.com/", {}, false, []],
    ["an Alt-click on a _blank link", "https://example.com/", { target: "_blank", altKey: true }, false, []],
    ["a Meta-click on a _blank link", "https://example.com/", { target: "_blank", metaKey: true }, false, []],
  ])("%s", (_, href, init, prevented, opened) => {
    expect(click(href, init)).toEqual({ prevented, opened });
  });
});
