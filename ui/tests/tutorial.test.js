import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import { i18n } from "../src/main/i18n.js";
import ShortcutTutorial from "../src/main/onboarding/ShortcutTutorial.vue";
import { selectionInSample } from "../src/main/onboarding/tutorialSample.js";
import { installFakeCore, settle } from "./fakeCore.js";

let core;
let consoleError;
let wrapper;

beforeEach(() => {
  i18n.global.locale.value = "en";
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  core = installFakeCore({ label: "main" });
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
  document.getSelection().removeAllRanges();
  document.body.innerHTML = "";
});

function selectText(anchorNode, anchorOffset, focusNode, focusOffset) {
  document.getSelection().setBaseAndExtent(anchorNode, anchorOffset, focusNode, focusOffset);
  document.dispatchEvent(new Event("selectionchange"));
}

describe("the selection test", () => {
  function fixture() {
    document.body.innerHTML = '<p id="sample">hey, just <b>checking</b> in</p><p id="other">elsewhere</p>';
    const sample = document.getElementById("sample");
    const other = document.getElementById("other");
    return { sample, other, first: sample.firstChild, bold: sample.querySelector("b").firstChild, outside: other.firstChild };
  }

  it.each([
    ["a word of the sample", ({ first }) => [first, 0, first, 3], true],
    ["across the sample's own elements", ({ first, bold }) => [first, 5, bold, 4], true],
    ["backwards inside the sample", ({ bold, first }) => [bold, 4, first, 1], true],
    ["wholly outside", ({ outside }) => [outside, 0, outside, 4], false],
    ["starting inside and ending outside", ({ first, outside }) => [first, 0, outside, 4], false],
    ["starting outside and ending inside", ({ outside, first }) => [outside, 2, first, 3], false],
    ["collapsed inside", ({ first }) => [first, 2, first, 2], false],
    ["only blanks inside", ({ first }) => [first, 4, first, 5], false],
  ])("%s", (_, range, expected) => {
    const nodes = fixture();
    document.getSelection().setBaseAndExtent(...range(nodes));
    expect(selectionInSample(document.getSelection(), nodes.sample)).toBe(expected);
  });

  it("fails with no selection at all", () => {
    const { sample } = fixture();
    document.getSelection().removeAllRanges();
    expect(selectionInSample(document.getSelection(), sample)).toBe(false);
  });
});

describe("ShortcutTutorial", () => {
  async function mountTutorial({ modifiers = ["Ctrl", "Shift"] } = {}) {
    wrapper = mount(ShortcutTutorial, { props: { modifiers }, global: { plugins: [i18n] }, attachTo: document.body });
    await settle();
    return wrapper;
  }

  const sampleText = () => wrapper.get("[data-tutorial-sample]").element.firstChild;
  const outsideText = () => {
    const p = document.createElement("p");
    p.textContent = "somewhere else";
    document.body.append(p);
    return p.firstChild;
  };
  const stepsDone = () => wrapper.findAll(".tutorial-step").map((s) => s.classes("tutorial-step--done"));

  async function press() {
    core.emit("tutorial:pressed", null);
    await settle();
  }

  it("hands the core the canned texts once its listeners are in place", async () => {
    await mountTutorial();
    const order = core.calls.map((c) => (c.cmd === "plugin:event|listen" ? c.args.event : c.cmd));
    expect(order).toEqual(["tutorial:pressed", "tutorial:picked", "tutorial:accepted", "set_tutorial"]);
    const [{ tutorial }] = core.callsOf("set_tutorial");
    expect(tutorial).toEqual({
      sample: "hey, just wanted to check if you maybe had some time to look at the thing i sent last week, no rush tho",
      rephrase: "Hi! Just checking whether you've had a chance to look at what I sent last week. No rush.",
      explain:
        '{"kind":"passage","summary":"The writer is gently asking whether you\'ve looked at something they sent last week, and makes clear there\'s no hurry.","keyPoints":["It\'s a friendly follow-up, not a complaint.","“No rush” means a reply can wait."]}',
      language: "en",
    });
  });

  it("builds the texts from the current catalog", async () => {
    i18n.global.locale.value = "fr";
    await mountTutorial();
    const [{ tutorial }] = core.callsOf("set_tutorial");
    expect(tutorial.language).toBe("fr");
    expect(tutorial.sample).toBe(i18n.global.t("onboarding.tutorial.sample"));
    expect(JSON.parse(tutorial.explain).summary).toBe(i18n.global.t("onboarding.tutorial.explainSummary"));
    expect(wrapper.get("[data-tutorial-sample]").text()).toBe(tutorial.sample);
  });

  describe("leaving", () => {
    it("clears the tutorial in the core and stops listening", async () => {
      await mountTutorial();
      wrapper.unmount();
      wrapper = null;
      await settle();
      expect(core.callsOf("set_tutorial").at(-1)).toEqual({ tutorial: null });
      const unlistened = core.calls.filter((c) => c.cmd === "plugin:event|unlisten").map((c) => c.args.event);
      expect(unlistened.sort()).toEqual(["tutorial:accepted", "tutorial:picked", "tutorial:pressed"]);
    });

    it("clears it after the data even when left before the data was sent", async () => {
      let answer;
      core.reply("set_tutorial", (args) => (args.tutorial ? new Promise((ok) => (answer = ok)) : null));
      wrapper = mount(ShortcutTutorial, { props: { modifiers: ["Ctrl", "Shift"] }, global: { plugins: [i18n] } });
      wrapper.unmount();
      wrapper = null;
      await settle();
      expect(core.callsOf("set_tutorial")).toHaveLength(1);
      answer(null);
      await settle();
      expect(core.callsOf("set_tutorial").map((a) => a.tutorial === null)).toEqual([false, true]);
    });

    it("clears it even when storing the data failed", async () => {
      core.reply("set_tutorial", (args) => {
        if (args.tutorial) throw "bad tutorial";
        return null;
      });
      await mountTutorial();
      expect(consoleError).toHaveBeenCalledWith("set_tutorial failed:", "bad tutorial");
      wrapper.unmount();
      wrapper = null;
      await settle();
      expect(core.callsOf("set_tutorial").at(-1)).toEqual({ tutorial: null });
    });
  });

  describe("a press of the chord", () => {
    it.each([
      ["nothing is selected", () => document.getSelection().removeAllRanges()],
      ["the selection lies outside the sample", () => selectText(outsideText(), 0, outsideText(), 4)],
      ["the selection only starts in the sample", () => selectText(sampleText(), 0, outsideText(), 4)],
    ])("when %s shows the nudge and opens no picker", async (_, makeSelection) => {
      await mountTutorial();
      makeSelection();
      await press();
      expect(wrapper.find(".tutorial-note--warning").text()).toBe("Select the text above first, then press the keys again.");
      expect(core.callsOf("tutorial_open_picker")).toEqual([]);
      expect(wrapper.emitted("pressed")).toBeUndefined();
      expect(stepsDone()).toEqual([false, false, false]);
    });

    it("selecting inside the sample hides the nudge and ticks the first step", async () => {
      await mountTutorial();
      await press();
      selectText(sampleText(), 0, sampleText(), 12);
      await settle();
      expect(wrapper.find(".tutorial-note--warning").exists()).toBe(false);
      expect(stepsDone()).toEqual([true, false, false]);
    });

    it("with the sample selected opens the picker and reports the first press only", async () => {
      await mountTutorial();
      selectText(sampleText(), 0, sampleText(), 12);
      await press();
      await press();
      expect(core.callsOf("tutorial_open_picker")).toHaveLength(2);
      expect(wrapper.emitted("pressed")).toHaveLength(1);
      expect(stepsDone()).toEqual([true, true, false]);
    });

    const openFailedNote = () => wrapper.find("[data-open-failed]");

    it.each([
      ["fails", () => core.fail("tutorial_open_picker", "no XTest on this display"), 0, "no XTest on this display"],
      ["never answers", () => core.reply("tutorial_open_picker", () => new Promise(() => {})), 5000, "tutorial_open_picker did not answer within 5000 ms"],
    ])("that the core %s is said, logged and not counted", async (_, answer, wait, logged) => {
      vi.useFakeTimers();
      answer();
      await mountTutorial();
      selectText(sampleText(), 0, sampleText(), 12);
      await press();
      await vi.advanceTimersByTimeAsync(wait);
      await settle();
      expect(consoleError).toHaveBeenCalledWith("tutorial_open_picker failed:", logged);
      expect(openFailedNote().text()).toBe("The menu didn't open. Press the keys again.");
      expect(wrapper.emitted("pressed")).toBeUndefined();
      expect(stepsDone()).toEqual([true, false, false]);
      core.reply("tutorial_open_picker", null);
      await press();
      expect(openFailedNote().exists()).toBe(false);
      expect(wrapper.emitted("pressed")).toHaveLength(1);
    });

    it("that the core answers late still counts", async () => {
      vi.useFakeTimers();
      core.reply("tutorial_open_picker", () => new Promise((ok) => setTimeout(ok, 4000)));
      await mountTutorial();
      selectText(sampleText(), 0, sampleText(), 12);
      await press();
      await vi.advanceTimersByTimeAsync(4000);
      await settle();
      expect(openFailedNote().exists()).toBe(false);
      expect(wrapper.emitted("pressed")).toHaveLength(1);
    });
  });

  describe("from the keyboard alone", () => {
    const selectAll = (target = document.body, init = { ctrlKey: true }) =>
      target.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true, cancelable: true, ...init }));

    it("the sample can be focused and select-all selects the sample, not the page", async () => {
      await mountTutorial();
      const sample = wrapper.get("[data-tutorial-sample]").element;
      sample.focus();
      expect(document.activeElement).toBe(sample);
      expect(selectAll(sample)).toBe(false);
      document.dispatchEvent(new Event("selectionchange"));
      await settle();
      expect(document.getSelection().toString()).toBe(sample.textContent);
      expect(stepsDone()).toEqual([true, false, false]);
      await press();
      expect(core.callsOf("tutorial_open_picker")).toHaveLength(1);
    });

    it.each([
      ["with the focus elsewhere on the page", () => document.body, { ctrlKey: true }, true],
      ["with Command on macOS", () => document.body, { metaKey: true }, true],
      ["in a text field", () => document.body.appendChild(document.createElement("input")), { ctrlKey: true }, false],
      ["without the modifier", () => document.body, {}, false],
    ])("select-all %s takes the sample: %s", async (_, target, init, taken) => {
      await mountTutorial();
      const notCancelled = selectAll(target(), init);
      expect(!notCancelled).toBe(taken);
      const sample = wrapper.get("[data-tutorial-sample]").element;
      expect(document.getSelection().toString() === sample.textContent).toBe(taken);
    });

    it("stops taking select-all once the tutorial is left", async () => {
      await mountTutorial();
      wrapper.unmount();
      wrapper = null;
      await settle();
      expect(selectAll()).toBe(true);
    });
  });

  it("ticks the last step when an action is picked and shows the result once accepted", async () => {
    await mountTutorial();
    core.emit("tutorial:picked", null);
    await settle();
    expect(stepsDone()).toEqual([false, false, true]);
    expect(wrapper.find(".tutorial-note--success").exists()).toBe(false);
    core.emit("tutorial:accepted", null);
    await settle();
    const sample = wrapper.get("[data-tutorial-sample]");
    expect(sample.text()).toBe("Hi! Just checking whether you've had a chance to look at what I sent last week. No rush.");
    expect(sample.classes()).toContain("tutorial-sample--accepted");
    expect(wrapper.get(".tutorial-note--success").text()).toBe(
      "Done — your text was replaced. It works the same way in any app.",
    );
  });

  it.each([
    ["linux", ["Ctrl", "Shift"], ["Ctrl", "Shift", "U"]],
    ["macos", ["⌘", "⇧"], ["⌘", "⇧", "U"]],
  ])("on %s shows the chord of the second step as key caps", async (os, modifiers, caps) => {
    window.__PARLUNE__.os = os;
    await mountTutorial({ modifiers });
    const keys = wrapper.get(".tutorial-step:nth-child(2) .key-caps");
    expect(keys.findAll("kbd").map((k) => k.text())).toEqual(caps);
    expect(keys.findAll(".key-caps__plus")).toHaveLength(os === "macos" ? 0 : 2);
  });
});
