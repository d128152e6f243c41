import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import { i18n } from "../src/picker/i18n.js";
import PickerView from "../src/picker/PickerView.vue";
import { installFakeCore, settle } from "./fakeCore.js";

let core;
let wrapper;

async function mountPicker({ os = "linux" } = {}) {
  core = installFakeCore({ os, label: "picker" });
  wrapper = mount(PickerView, { global: { plugins: [i18n] }, attachTo: document.body });
  await settle();
}

async function show(payload = { requestId: 7 }) {
  core.emit("picker:show", payload);
  await settle();
}

const row = (id) => wrapper.get(`[data-action=${id}]`);
const close = () => wrapper.get("[data-hover=close]");

beforeEach(() => {
  i18n.global.locale.value = "en";
  localStorage.clear();
  document.elementFromPoint = vi.fn(() => null);
});

afterEach(() => {
  wrapper?.unmount();
  delete document.elementFromPoint;
});

describe("choosing and closing", () => {
  it("does nothing before the first showing", async () => {
    await mountPicker();
    await row("rephrase").trigger("click");
    await close().trigger("click");
    await settle();
    expect(core.commands()).toEqual([]);
  });

  it("sends one choice for a double click, with the shown request", async () => {
    await mountPicker();
    await show({ requestId: 7 });
    await row("explain").trigger("click");
    await row("explain").trigger("click");
    await row("rephrase").trigger("click");
    await settle();
    expect(core.callsOf("choose_action")).toEqual([{ requestId: 7, mode: "explain" }]);
  });

  it("lets the user choose again after a failed choice", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await mountPicker();
    await show({ requestId: 9 });
    core.fail("choose_action", "this pick is no longer current");
    await row("rephrase").trigger("click");
    await settle();
    expect(error).toHaveBeenCalledWith("choose_action failed:", "this pick is no longer current");

    core.reply("choose_action", null);
    await row("explain").trigger("click");
    await settle();
    expect(core.callsOf("choose_action")).toEqual([
      { requestId: 9, mode: "rephrase" },
      { requestId: 9, mode: "explain" },
    ]);
  });

  it("stays busy after a successful choice until the next showing", async () => {
    await mountPicker();
    await show({ requestId: 1 });
    await row("rephrase").trigger("click");
    await settle();
    await row("rephrase").trigger("click");
    await settle();
    expect(core.callsOf("choose_action")).toHaveLength(1);

    await show({ requestId: 2 });
    await row("explain").trigger("click");
    await settle();
    expect(core.callsOf("choose_action")).toEqual([
      { requestId: 1, mode: "rephrase" },
      { requestId: 2, mode: "explain" },
    ]);
  });

  it("dismisses the shown request, also while a choice is on its way", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await mountPicker();
    await show({ requestId: 4 });
    core.reply("choose_action", () => new Promise(() => {}));
    core.fail("dismiss_picker", "this pick is no longer current");
    await row("rephrase").trigger("click");
    await close().trigger("click");
    await settle();
    expect(core.callsOf("dismiss_picker")).toEqual([{ requestId: 4 }]);
    expect(error).toHaveBeenCalledWith("dismiss_picker failed:", "this pick is no longer current");
  });
});

describe("key caps", () => {
  const keysOf = (id) => row(id).find(".picker__keys");

  it.each([
    ["no quick shortcut", "linux", undefined, { rephrase: null, explain: null }],
    [
      "a Linux quick shortcut for explain",
      "linux",
      { mode: "explain", registered: true, keys: ["Ctrl", "Shift", "R"] },
      { rephrase: null, explain: "Ctrl+Shift+R" },
    ],
    [
      "a macOS quick shortcut for explain",
      "macos",
      { mode: "explain", registered: true, keys: ["⌘", "⇧", "R"] },
      { rephrase: null, explain: "⌘⇧R" },
    ],
    [
      "a quick shortcut for rephrase",
      "linux",
      { mode: "rephrase", registered: true, keys: ["Ctrl", "Shift", "R"] },
      { rephrase: "Ctrl+Shift+R", explain: null },
    ],
    [
      "a quick shortcut that could not be registered",
      "linux",
      { mode: "rephrase", registered: false, keys: ["Ctrl", "Shift", "R"] },
      { rephrase: null, explain: null },
    ],
  ])("%s", async (_, os, quickShortcut, expected) => {
    await mountPicker({ os });
    await show({ requestId: 1, quickShortcut });
    for (const [id, text] of Object.entries(expected)) {
      const caps = keysOf(id);
      expect(caps.exists() ? caps.text() : null, id).toBe(text);
    }
  });

  it("drops the key caps when a later showing has no quick shortcut", async () => {
    await mountPicker();
    await show({ requestId: 1, quickShortcut: { mode: "explain", registered: true, keys: ["Ctrl", "Shift", "R"] } });
    await show({ requestId: 2 });
    expect(wrapper.find(".picker__keys").exists()).toBe(false);
  });
});

describe("hover", () => {
  const hoveredKeys = () => wrapper.findAll(".is-hover").map((el) => el.attributes("data-hover"));

  function pointAt(id) {
    const target = id ? row(id).find(".picker__label").element : null;
    document.elementFromPoint.mockImplementation(() => target);
  }

  async function mouseMove() {
    document.dispatchEvent(new MouseEvent("mousemove", { clientX: 10, clientY: 60 }));
    await settle();
  }

  async function pointerMove(payload) {
    core.emit("pointer:move", payload);
    await settle();
  }

  it("follows the core's pointer reports", async () => {
    await mountPicker();
    await show();
    pointAt("explain");
    await pointerMove({ x: 40, y: 110 });
    expect(hoveredKeys()).toEqual(["explain"]);
    expect(document.elementFromPoint).toHaveBeenLastCalledWith(40, 110);

    pointAt(null);
    await pointerMove({ x: 5, y: 5 });
    expect(hoveredKeys()).toEqual([]);
  });

  it("clears on a null report although the document still has the mouse, and picks up again", async () => {
    await mountPicker();
    await show();
    pointAt("rephrase");
    await mouseMove();
    expect(hoveredKeys()).toEqual(["rephrase"]);

    await pointerMove(null);
    expect(hoveredKeys()).toEqual([]);

    await mouseMove();
    expect(hoveredKeys()).toEqual(["rephrase"]);
  });

  it("clears when the pointer leaves the document", async () => {
    await mountPicker();
    await show();
    pointAt("rephrase");
    await mouseMove();
    document.documentElement.dispatchEvent(new MouseEvent("mouseleave"));
    await settle();
    expect(hoveredKeys()).toEqual([]);
  });

  it("starts every showing without the last hover and focus", async () => {
    await mountPicker();
    await show({ requestId: 1 });
    pointAt("explain");
    await mouseMove();
    row("explain").element.focus();
    expect(document.activeElement).toBe(row("explain").element);

    await show({ requestId: 2 });
    expect(hoveredKeys()).toEqual([]);
    expect(document.activeElement).not.toBe(row("explain").element);
  });

  it("drops the last hover without its fade for the first frame of a showing, then fades again", async () => {
    const frames = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    await mountPicker();
    await show();
    const instant = () => document.documentElement.classList.contains("is-hover-reset");
    expect(instant()).toBe(true);
    frames.shift()(0);
    expect(instant()).toBe(true);
    frames.shift()(16);
    expect(instant()).toBe(false);
    window.requestAnimationFrame.mockRestore();
  });

  it("stops listening when unmounted", async () => {
    await mountPicker();
    wrapper.unmount();
    await settle();
    expect(core.callsOf("plugin:event|unlisten").map((a) => a.event).sort()).toEqual(["picker:show", "pointer:move"]);
    wrapper = null;
  });
});

describe("locale", () => {
  it("shows the core's language on the very showing that asked for it", async () => {
    await mountPicker();
    core.reply("get_locale", "fr");
    await show();
    expect(core.commands()).toContain("get_locale");
    expect(row("rephrase").text()).toContain("Reformuler");
    expect(row("explain").text()).toContain("Expliquer");
  });
});
