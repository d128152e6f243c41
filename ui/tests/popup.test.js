import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import { i18n } from "../src/popup/i18n.js";
import en from "../src/i18n/locales/en.js";
import fr from "../src/i18n/locales/fr.js";
import PopupView from "../src/popup/PopupView.vue";
import { installFakeCore, settle } from "./fakeCore.js";

let core;
let wrapper;
let consoleError;

const DICTIONARY = { kind: "dictionary", definition: "calm and relaxed", usage: ["a nonchalant shrug"] };
const PASSAGE = { kind: "passage", summary: "A gentle reminder.", keyPoints: ["friendly", "no rush"] };

beforeEach(async () => {
  vi.useFakeTimers();
  i18n.global.locale.value = "en";
  localStorage.clear();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  core = installFakeCore({ label: "popup" });
  core.reply("get_locale", "en");
  wrapper = mount(PopupView, { global: { plugins: [i18n] }, attachTo: document.body });
  await settle();
});

afterEach(() => {
  wrapper.unmount();
  vi.useRealTimers();
  window.getSelection().removeAllRanges();
});

async function emit(name, payload) {
  core.emit(name, payload);
  await settle();
}

const loading = (requestId = 1, extra = {}) =>
  emit("rephrase:loading", {
    requestId,
    mode: "rephrase",
    label: "Rephrase",
    replacesSelection: true,
    sourceText: "hey there",
    ...extra,
  });

const explainLoading = (requestId = 1, extra = {}) =>
  loading(requestId, { mode: "explain", label: "Explain", replacesSelection: false, sourceText: "  nonchalant ", ...extra });

const chunk = (text, requestId = 1) => emit("rephrase:chunk", { requestId, text });
const done = (extra = {}, requestId = 1) => emit("rephrase:done", { requestId, incomplete: false, ...extra });

async function rephraseResult(text = "Hello there, friend.", extra = {}) {
  await loading(1, extra);
  await chunk(text);
  await done();
}

async function explanation(doc, { language, ...extra } = {}) {
  await explainLoading(1, extra);
  await chunk(JSON.stringify(doc));
  await done(language === undefined ? {} : { language });
}

const view = () => wrapper.get(".popup").attributes("data-view");
const text = (selector) => wrapper.get(selector).text();
const exists = (selector) => wrapper.find(selector).exists();
const hides = () => core.commands().filter((cmd) => cmd === "plugin:window|hide").length;
const button = (action) => wrapper.get(`[data-action=${action}]`);

async function click(selector) {
  await wrapper.get(selector).trigger("click");
  await settle();
}

describe("request-id gate", () => {
  it("takes nothing of a request whose beginning it did not see, so that no part of an answer is offered", async () => {
    await chunk("the end of", 8);
    await chunk(" an answer", 8);
    await done({}, 8);
    expect(view()).toBe("loading");
    expect(exists("[data-action=accept]")).toBe(false);
    expect(exists("[data-testid=text-block]")).toBe(false);
  });

  it.each([
    ["rephrase:chunk", { text: "late words" }, "loading"],
    ["rephrase:done", { incomplete: true }, "loading"],
    ["rephrase:error", { message: "old failure" }, "loading"],
    ["rephrase:tooLong", { limit: 10, length: 20 }, "loading"],
  ])("drops %s of a superseded request", async (name, rest, expectedView) => {
    await loading(4);
    await loading(5);
    await emit(name, { requestId: 4, ...rest });
    expect(view()).toBe(expectedView);
    expect(exists(".popup__action-notice")).toBe(false);
  });

  it.each([
    ["rephrase:needsLanguage", { mode: "explain", label: "Explain", sourceText: "word" }],
    ["rephrase:notice", { message: "Nothing selected." }],
  ])("lets %s replace the held id", async (name, rest) => {
    await loading(1);
    await emit(name, { requestId: 2, ...rest });
    await emit("rephrase:error", { requestId: 1, message: "stale" });
    expect(exists(".popup__error")).toBe(false);
    await emit("rephrase:error", { requestId: 2, message: "current" });
    expect(text(".popup__error")).toBe("current");
  });
});

describe("rephrase:loading", () => {
  it("shows the spinner with a loading line and syncs the locale", async () => {
    await loading(1);
    expect(view()).toBe("loading");
    expect(en.popup.loading.rephrase).toContain(text(".popup__loading-line"));
    expect(core.commands()).toEqual(expect.arrayContaining(["get_locale", "get_tone"]));
    expect(text("[data-action=stop]")).toBe("Stop and discard");
  });

  it.each([
    ["a rephrase", {}, true],
    ["an explanation", { mode: "explain", replacesSelection: false }, false],
    ["the tutorial's rephrase", { tutorial: true }, false],
  ])("asks for the saved tone for %s: %s", async (_, extra, asks) => {
    await loading(1, extra);
    expect(core.commands().includes("get_tone")).toBe(asks);
  });

  it.each([
    ["a known tone", "polite", "Rephrase - More polite"],
    ["an unknown tone", "sarcastic", "Rephrase"],
    ["no tone", null, "Rephrase"],
  ])("titles the popup with %s", async (_, tone, title) => {
    core.reply("get_tone", tone);
    await loading(1);
    expect(text(".popup__title")).toBe(title);
  });

  it("keeps the tone it had when get_tone fails", async () => {
    core.reply("get_tone", "firmer");
    await loading(1);
    core.fail("get_tone", "no app config dir");
    await loading(2);
    expect(text(".popup__title")).toBe("Rephrase - Firmer");
    expect(consoleError).toHaveBeenCalledWith("get_tone failed:", "no app config dir");
  });

  it("clears what the previous request left", async () => {
    core.fail("replace_selection", "paste task did not complete");
    await rephraseResult("old text");
    await emit("rephrase:done", { requestId: 1, incomplete: true });
    await click("[data-action=accept]");
    expect(exists(".popup__action-notice")).toBe(true);

    await loading(2);
    await chunk("new", 2);
    await done({}, 2);
    expect(text("[data-testid=text-block]")).toBe("new");
    expect(exists(".popup__action-notice")).toBe(false);
    expect(button("flag").attributes("disabled")).toBeUndefined();
  });
});

describe("rephrase:needsLanguage", () => {
  it.each([
    ["ru-RU", "ru"],
    ["pt-BR", "pt"],
    [undefined, "en"],
    ["nl-NL", "en"],
  ])("with a hint of %s presets %s", async (hint, expected) => {
    await emit("rephrase:needsLanguage", { requestId: 3, mode: "explain", label: "Explain", sourceText: " mot ", osLocaleHint: hint });
    expect(view()).toBe("language");
    expect(text(".popup__source")).toBe("mot");
    expect(wrapper.get("select").element.value).toBe(expected);
    expect(text(".popup__title")).toBe("Explain");
  });

  it("sends the chosen language with the held id", async () => {
    await emit("rephrase:needsLanguage", { requestId: 3, mode: "explain", label: "Explain", sourceText: "mot" });
    await wrapper.get("select").setValue("fr");
    await click("[data-action=continue]");
    expect(core.callsOf("confirm_explain_language")).toEqual([{ requestId: 3, language: "fr" }]);
    expect(view()).toBe("language");
  });

  it("shows the explanation error when the core refuses the language", async () => {
    await emit("rephrase:needsLanguage", { requestId: 3, mode: "explain", label: "Explain", sourceText: "mot" });
    core.fail("confirm_explain_language", "no active request to confirm a language for");
    await click("[data-action=continue]");
    expect(view()).toBe("error");
    expect(text(".popup__error")).toBe("Couldn't read the explanation. Try regenerating.");
  });
});

describe("streaming and the result", () => {
  it("reveals a rephrase six words at a time with a cursor", async () => {
    await loading(1);
    await chunk("one two three four five six seven eight");
    expect(view()).toBe("streaming");
    vi.advanceTimersByTime(30);
    await settle();
    expect(text("[data-testid=text-block]")).toBe("one two three four five six ▍");
    vi.advanceTimersByTime(30);
    await settle();
    expect(text("[data-testid=text-block]")).toBe("one two three four five six seven eight▍");
  });

  it("runs no timer while there is nothing to reveal, and keeps the 30 ms steps from the mount", async () => {
    const shown = () => text("[data-testid=text-block]");
    async function advance(ms) {
      vi.advanceTimersByTime(ms);
      await settle();
    }
    expect(vi.getTimerCount()).toBe(0);
    await loading(1);
    await chunk("one two three four five six seven");
    // The reveal's step, beside the two frames in which a new showing drops the last hover.
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    await advance(30);
    expect(shown()).toBe("one two three four five six ▍");
    await advance(30);
    expect(shown()).toBe("one two three four five six seven▍");
    expect(vi.getTimerCount()).toBe(0);
    // A piece that comes between two steps shows at the next step, not 30 ms after it came.
    await advance(15);
    await chunk(" eight");
    await advance(14);
    expect(shown()).toBe("one two three four five six seven▍");
    await advance(1);
    expect(shown()).toBe("one two three four five six seven eight▍");
    expect(vi.getTimerCount()).toBe(0);
    // The result shows the whole text: nothing is left to reveal.
    await chunk(" nine ten");
    expect(vi.getTimerCount()).toBe(1);
    await done();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("shows a long rephrase in blocks of whole lines that together hold all of it", async () => {
    const long = "A line of a very long answer.\n".repeat(5000);
    await rephraseResult(long);
    const blocks = wrapper.findAll(".popup__text-block");
    expect(blocks.length).toBeGreaterThan(1);
    expect(wrapper.get("[data-testid=text-block]").element.textContent).toBe(long);
    await click("[data-action=accept]");
    expect(core.callsOf("replace_selection")).toEqual([{ text: long }]);
  });

  it("shows the whole rephrase when it is done before the reveal caught up", async () => {
    await loading(1);
    await chunk("one two three four five six seven eight nine ten");
    await done();
    expect(view()).toBe("result");
    expect(text("[data-testid=text-block]")).toBe("one two three four five six seven eight nine ten");
    expect(exists(".popup__cursor")).toBe(false);
  });

  it("keeps an explanation behind the spinner until it is done", async () => {
    await explainLoading(1);
    await chunk('{"kind":"passage",');
    expect(view()).toBe("loading");
    await chunk('"summary":"A gentle reminder.","keyPoints":[]}');
    await done();
    expect(view()).toBe("result");
    expect(text(".popup__explain")).toBe("A gentle reminder.");
  });

  it.each([
    ["a plain sentence", "It means calm."],
    ["usage holding a number", '{"kind":"dictionary","definition":"calm","usage":[1]}'],
  ])("shows the explanation error for %s", async (_, streamed) => {
    await explainLoading(1);
    await chunk(streamed);
    await done();
    expect(view()).toBe("error");
    expect(text(".popup__error")).toBe("Couldn't read the explanation. Try regenerating.");
    expect(consoleError).toHaveBeenCalledWith("explain: resultText did not parse as ExplainResult:", streamed);
    expect(exists(".popup__footer")).toBe(false);
  });

  it("shows a dictionary entry under its trimmed source text", async () => {
    await explanation(DICTIONARY);
    expect(text(".popup__explain-title")).toBe("nonchalant");
    expect(text(".popup__explain")).toContain("Definition: calm and relaxed");
    expect(wrapper.findAll(".popup__explain li").map((li) => li.text())).toEqual(["a nonchalant shrug"]);
    expect(text("[data-action=copy]")).toBe("Copy");
    expect(text("[data-action=dismiss]")).toBe("Dismiss");
  });

  it("shows only the definition line when usage is empty", async () => {
    await explanation({ ...DICTIONARY, usage: [] });
    expect(wrapper.findAll(".popup__explain p").map((p) => p.text())).toEqual(["nonchalant", "Definition: calm and relaxed"]);
    expect(exists(".popup__explain ul")).toBe(false);
  });

  it("labels a French explanation in French in an English interface", async () => {
    await explanation(PASSAGE, { language: "fr" });
    expect(text(".popup__explain")).toContain("Points clés:");
    expect(text("[data-action=copy]")).toBe("Copy");
  });

  it("offers the tones only for a rephrase outside the tutorial", async () => {
    await rephraseResult();
    expect(wrapper.findAll("[data-tone]").map((c) => c.text())).toEqual(["Shorter", "More polite", "Firmer", "Friendlier"]);
    await explanation(PASSAGE);
    expect(exists("[data-tone]")).toBe(false);
    await rephraseResult("x", { tutorial: true });
    expect(exists("[data-tone]")).toBe(false);
    expect(exists("[data-action=regenerate]")).toBe(false);
    expect(exists("[data-action=flag]")).toBe(false);
    expect(exists("[data-action=feedback]")).toBe(false);
  });

  it("marks an incomplete answer", async () => {
    await loading(1);
    await chunk("partial");
    await done({ incomplete: true });
    expect(text(".popup__action-notice")).toBe("This response may be incomplete.");
  });
});

describe("other closing events", () => {
  it("shows the core's error text verbatim, without a footer", async () => {
    await loading(1);
    await emit("rephrase:error", { requestId: 1, message: "Rate limit — wait <5 s>." });
    expect(view()).toBe("error");
    expect(text(".popup__error")).toBe("Rate limit — wait <5 s>.");
    expect(exists(".popup__footer")).toBe(false);
  });

  it.each([
    ["en", 12000, null, "Parlune handles up to 12,000 characters at a time. Select a shorter part and try again."],
    [
      "en",
      12000,
      15342,
      "Parlune handles up to 12,000 characters at a time. This selection has 15,342. Select a shorter part and try again.",
    ],
    [
      "pt-BR",
      12000,
      15342,
      "O Parlune processa até 12.000 caracteres por vez. Esta seleção tem 15.342. Selecione um trecho menor e tente de novo.",
    ],
  ])("in %s states a limit of %d and a length of %s", async (locale, limit, length, line) => {
    core.reply("get_locale", locale);
    await loading(1);
    await chunk("some text");
    await emit("rephrase:tooLong", { requestId: 1, limit, length });
    expect(view()).toBe("tooLong");
    expect(text(".popup__too-long-line")).toBe(line);
    expect(exists("[data-testid=text-block]")).toBe(false);
  });

  it("hides a notice after three seconds", async () => {
    await emit("rephrase:notice", { requestId: 1, message: "Select some text first." });
    expect(view()).toBe("notice");
    expect(text(".popup__notice")).toBe("Select some text first.");
    expect(exists(".popup__footer")).toBe(false);
    vi.advanceTimersByTime(2999);
    expect(hides()).toBe(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(hides()).toBe(1);
  });

  it("keeps the window when a request begins within the notice's three seconds", async () => {
    await emit("rephrase:notice", { requestId: 1, message: "Select some text first." });
    vi.advanceTimersByTime(2000);
    await loading(2);
    vi.advanceTimersByTime(5000);
    await settle();
    expect(hides()).toBe(0);
  });
});

describe("dismiss and rating", () => {
  it.each([
    ["after a flag", async () => await click("[data-action=flag]"), true, 1, false],
    ["when the core asks for a rating", () => core.reply("should_show_dismiss_rating_prompt", true), false, 0, true],
    ["when the core does not ask", () => core.reply("should_show_dismiss_rating_prompt", false), false, 1, false],
    ["when asking fails", () => core.fail("should_show_dismiss_rating_prompt", "x"), false, 1, false],
  ])("%s", async (_, arrange, skipsQuestion, hidden, prompts) => {
    await rephraseResult();
    await arrange();
    await click("[data-action=dismiss]");
    expect(core.commands().includes("should_show_dismiss_rating_prompt")).toBe(!skipsQuestion);
    expect(hides()).toBe(hidden);
    expect(view()).toBe(prompts ? "ratingPrompt" : "result");
  });

  it("hides the tutorial at once", async () => {
    await rephraseResult("Hi!", { tutorial: true });
    await click("[data-action=dismiss]");
    expect(core.commands()).not.toContain("should_show_dismiss_rating_prompt");
    expect(hides()).toBe(1);
  });

  it("sends the chosen reason and hides", async () => {
    core.reply("should_show_dismiss_rating_prompt", true);
    await rephraseResult();
    await click("[data-action=dismiss]");
    expect(wrapper.findAll("[data-reason]").map((c) => c.text())).toEqual(["Wrong tone", "Inaccurate", "Too long/short", "Other"]);
    await click("[data-reason=length]");
    expect(core.callsOf("submit_rating")).toEqual([
      { mode: "rephrase", rating: "negative", source: "dismiss_prompt", reasonCode: "length" },
    ]);
    expect(hides()).toBe(1);
  });

  it("flags once and then shows the flag as given", async () => {
    await explanation(PASSAGE);
    await click("[data-action=flag]");
    expect(button("flag").attributes("disabled")).toBeDefined();
    expect(button("flag").attributes("title")).toBe("Feedback recorded");
    expect(button("flag").get("svg").attributes("fill")).toBe("currentColor");
    await click("[data-action=flag]");
    expect(core.callsOf("submit_rating")).toEqual([{ mode: "explain", rating: "negative", source: "flag", reasonCode: null }]);
  });
});

describe("accept and copy", () => {
  const selected = () => window.getSelection().toString();

  it("rates, pastes the result back and hides", async () => {
    await rephraseResult("Hello there, friend.");
    await click("[data-action=accept]");
    expect(core.callsOf("submit_rating")).toEqual([{ mode: "rephrase", rating: "positive", source: "accept", reasonCode: null }]);
    expect(core.callsOf("replace_selection")).toEqual([{ text: "Hello there, friend." }]);
    expect(hides()).toBe(1);
  });

  it("blocks a second accept while the first is on its way", async () => {
    core.reply("replace_selection", () => new Promise(() => {}));
    await rephraseResult();
    await click("[data-action=accept]");
    expect(button("accept").attributes("disabled")).toBeDefined();
  });

  it.each([
    [
      "accept",
      "replace_selection",
      () => rephraseResult("Hello there, friend."),
      "Hello there, friend.",
      "Couldn't replace the text automatically. It's on the clipboard — paste it where it belongs with Ctrl+V.",
    ],
    [
      "copy",
      "copy_result",
      () => explanation(PASSAGE),
      "A gentle reminder.",
      "Couldn't copy automatically. The text is selected — middle-click where it belongs to paste it.",
    ],
  ])("a failed %s selects the text and explains", async (action, cmd, arrange, selection, notice) => {
    core.fail(cmd, "clipboard unavailable");
    await arrange();
    await click(`[data-action=${action}]`);
    expect(hides()).toBe(0);
    expect(text(".popup__action-notice")).toBe(notice);
    expect(selected()).toContain(selection);
    expect(button(action).attributes("disabled")).toBeUndefined();
    expect(consoleError).toHaveBeenCalledWith(`${cmd} failed:`, "clipboard unavailable");
    // The positive rating went out, so the thumbs-down is off; but no feedback was recorded.
    expect(button("flag").attributes("title")).toBe("Not helpful");
    expect(button("flag").get("svg").attributes("fill")).toBe("none");
  });

  it.each([
    [
      "a dictionary entry",
      DICTIONARY,
      "Definition: calm and relaxed\nUsage:\n- a nonchalant shrug",
      "Definition: calm and relaxed<br>Usage:<br>- a nonchalant shrug",
    ],
    [
      "a passage",
      PASSAGE,
      "A gentle reminder.\n\nKey points:\n- friendly\n- no rush",
      "A gentle reminder.<br><br>Key points:<br>- friendly<br>- no rush",
    ],
    [
      "a passage holding markup",
      { kind: "passage", summary: 'Use <b>bold</b> & <a href="https://x.test">links</a>.', keyPoints: ["<img src=x onerror=alert(1)>"] },
      'Use <b>bold</b> & <a href="https://x.test">links</a>.\n\nKey points:\n- <img src=x onerror=alert(1)>',
      "Use &lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=&quot;https://x.test&quot;&gt;links&lt;/a&gt;.<br><br>Key points:<br>- &lt;img src=x onerror=alert(1)&gt;",
    ],
  ])("copies %s as its copy text, and as HTML that shows that text", async (_, doc, copyText, html) => {
    await explanation(doc);
    await click("[data-action=copy]");
    expect(core.callsOf("copy_result")).toEqual([{ html, text: copyText }]);
    expect(core.callsOf("submit_rating")).toEqual([{ mode: "explain", rating: "positive", source: "copy", reasonCode: null }]);
    expect(hides()).toBe(1);
  });

  it("copies the tutorial's explanation without a rating", async () => {
    await explanation(PASSAGE, { tutorial: true });
    await click("[data-action=copy]");
    expect(core.callsOf("copy_result")).toHaveLength(1);
    expect(core.commands()).not.toContain("submit_rating");
  });

  it("accepts the tutorial's rephrase only through the tutorial, pasting nothing", async () => {
    await rephraseResult("Hi!", { tutorial: true });
    await click("[data-action=accept]");
    expect(core.commands().filter((cmd) => !["get_locale", "plugin:window|hide"].includes(cmd))).toEqual(["tutorial_accept"]);
    expect(consoleError).not.toHaveBeenCalled();
    expect(hides()).toBe(1);
  });
});

describe("tones and regenerate", () => {
  it("applies a tone, and none when the active tone is clicked again", async () => {
    await rephraseResult();
    await click("[data-tone=firmer]");
    expect(wrapper.get("[data-tone=firmer]").classes()).toContain("is-active");
    expect(text(".popup__title")).toBe("Rephrase - Firmer");
    await click("[data-tone=firmer]");
    expect(core.callsOf("apply_tone")).toEqual([{ tone: "firmer" }, { tone: null }]);
    expect(text(".popup__title")).toBe("Rephrase");
  });

  it("ignores chips while a tone is being applied and keeps the tone after a failure", async () => {
    let finish;
    core.reply("apply_tone", () => new Promise((_, reject) => (finish = reject)));
    await rephraseResult();
    await click("[data-tone=shorter]");
    await click("[data-tone=polite]");
    expect(wrapper.get("[data-tone=polite]").attributes("disabled")).toBeDefined();
    finish("tones don't apply to mode explain");
    await settle();
    expect(core.callsOf("apply_tone")).toEqual([{ tone: "shorter" }]);
    expect(wrapper.find(".is-active").exists()).toBe(false);
    expect(wrapper.get("[data-tone=polite]").attributes("disabled")).toBeUndefined();
  });

  it("regenerates from the shown result, once at a time", async () => {
    let finish;
    core.reply("regenerate", () => new Promise((resolve) => (finish = resolve)));
    await rephraseResult("First try.");
    await click("[data-action=regenerate]");
    expect(button("regenerate").attributes("disabled")).toBeDefined();
    finish(null);
    await settle();
    expect(button("regenerate").attributes("disabled")).toBeUndefined();
    expect(core.callsOf("regenerate")).toEqual([{ previousOutput: "First try." }]);
  });
});

describe("a double click", () => {
  // The second click of a double click is a click whose detail is 2.
  async function secondClick(selector) {
    await wrapper.get(selector).trigger("click", { detail: 2 });
    await settle();
  }
  const needsLanguage = () =>
    emit("rephrase:needsLanguage", { requestId: 3, mode: "explain", label: "Explain", sourceText: "mot" });
  // The core starts the next request before it answers the command that asked for it.
  const restartsWith = (cmd, requestId, extra) =>
    core.reply(cmd, () => {
      core.emit("rephrase:loading", { requestId, mode: "rephrase", label: "Rephrase", replacesSelection: true, sourceText: "hey", ...extra });
      return null;
    });

  it.each([
    [
      "on Continue lands on the loading view's Stop",
      async () => (restartsWith("confirm_explain_language", 3, { mode: "explain", replacesSelection: false }), await needsLanguage()),
      "[data-action=continue]",
      "[data-action=stop]",
      "loading",
    ],
    [
      "on Regenerate lands on the loading view's Stop",
      async () => (restartsWith("regenerate", 2), await rephraseResult()),
      "[data-action=regenerate]",
      "[data-action=stop]",
      "loading",
    ],
    [
      "on Discard lands on the rating prompt's Skip",
      async () => (core.reply("should_show_dismiss_rating_prompt", true), await rephraseResult()),
      "[data-action=dismiss]",
      "[data-action=skip]",
      "ratingPrompt",
    ],
    [
      "on the close button of a result lands on it again over the rating prompt",
      async () => (core.reply("should_show_dismiss_rating_prompt", true), await rephraseResult()),
      "[data-hover=close]",
      "[data-hover=close]",
      "ratingPrompt",
    ],
  ])("%s, which its second click leaves alone", async (_, arrange, first, second, nextView) => {
    await arrange();
    await click(first);
    expect(view()).toBe(nextView);
    const before = core.commands().length;
    await secondClick(second);
    expect(core.commands().slice(before)).toEqual([]);
    expect(view()).toBe(nextView);
    // A click of its own still acts.
    await click(second);
    expect(core.commands().slice(before)).toContain("plugin:window|hide");
  });
});

describe("answers that come after the popup moved on", () => {
  // Keeps a command's answer back until the test gives it.
  function holdAnswer(cmd) {
    const held = {};
    core.reply(cmd, () => new Promise((resolve, reject) => Object.assign(held, { resolve, reject })));
    return held;
  }
  const needsLanguage = (requestId) =>
    emit("rephrase:needsLanguage", { requestId, mode: "explain", label: "Explain", sourceText: "mot" });

  it("asks about the rating prompt once for two Dismiss clicks, and shows it", async () => {
    const answer = holdAnswer("should_show_dismiss_rating_prompt");
    await rephraseResult();
    await click("[data-action=dismiss]");
    await click("[data-action=dismiss]");
    answer.resolve(true);
    await settle();
    expect(core.callsOf("should_show_dismiss_rating_prompt")).toHaveLength(1);
    expect(view()).toBe("ratingPrompt");
    expect(hides()).toBe(0);
  });

  it("confirms the language once for two Continue clicks", async () => {
    const answer = holdAnswer("confirm_explain_language");
    await needsLanguage(3);
    await click("[data-action=continue]");
    await click("[data-action=continue]");
    expect(button("continue").attributes("disabled")).toBeDefined();
    answer.resolve(null);
    await settle();
    await click("[data-action=continue]");
    expect(core.callsOf("confirm_explain_language")).toEqual([{ requestId: 3, language: "en" }]);
  });

  it.each([
    ["a rating-prompt answer of true", () => rephraseResult("first"), "dismiss", "should_show_dismiss_rating_prompt", (a) => a.resolve(true)],
    ["a rating-prompt answer of false", () => rephraseResult("first"), "dismiss", "should_show_dismiss_rating_prompt", (a) => a.resolve(false)],
    ["a failed paste", () => rephraseResult("first"), "accept", "replace_selection", (a) => a.reject("paste task did not complete")],
    ["a paste that worked", () => rephraseResult("first"), "accept", "replace_selection", (a) => a.resolve(null)],
    ["a refused language", () => needsLanguage(1), "continue", "confirm_explain_language", (a) => a.reject("no active request")],
    ["a stop", () => loading(1), "stop", "stop_generation", (a) => a.resolve(null)],
  ])("%s for the request before leaves the new result alone", async (_, arrange, action, cmd, answer) => {
    const held = holdAnswer(cmd);
    await arrange();
    await click(`[data-action=${action}]`);
    await loading(2);
    await chunk("second", 2);
    await done({}, 2);
    answer(held);
    await settle();
    expect(view()).toBe("result");
    expect(text("[data-testid=text-block]")).toBe("second");
    expect(exists(".popup__action-notice")).toBe(false);
    expect(hides()).toBe(0);
  });
});

describe("text direction", () => {
  const dirs = (selector) => wrapper.findAll(selector).map((el) => el.attributes("dir"));

  it.each([
    ["an Arabic rephrase", () => rephraseResult("مرحبا، كيف حالك؟"), { "[data-testid=text-block]": ["rtl"] }],
    ["a Hebrew rephrase as it streams", async () => (await loading(1), await chunk("שלום, מה שלומך?"), vi.advanceTimersByTime(30), await settle()), { "[data-testid=text-block]": ["rtl"] }],
    ["an English rephrase quoting Arabic", () => rephraseResult("He wrote «مرحبا» twice."), { "[data-testid=text-block]": ["ltr"] }],
    [
      "a Hebrew word whose language is asked",
      () => emit("rephrase:needsLanguage", { requestId: 1, mode: "explain", label: "Explain", sourceText: "שלום" }),
      { ".popup__source": ["rtl"] },
    ],
    [
      "an Arabic passage under English labels, with an English key point",
      () => explanation({ kind: "passage", summary: "«تحية» ودية.", keyPoints: ["ودية", "Not formal"] }),
      { ".popup__explain": ["rtl"], ".popup__explain li": ["rtl", "ltr"] },
    ],
    [
      "an English definition of a Hebrew word",
      () => explanation({ kind: "dictionary", definition: "peace; a greeting", usage: ["שלום לכולם"] }, { sourceText: "שלום" }),
      { ".popup__explain": ["ltr"], ".popup__explain-title": ["rtl"], ".popup__explain li": ["rtl"] },
    ],
  ])("%s", async (_, arrange, expected) => {
    await arrange();
    for (const [selector, directions] of Object.entries(expected)) expect(dirs(selector), selector).toEqual(directions);
  });
});

describe("the close button", () => {
  it.each([
    ["loading", () => loading(1), ["stop_generation", "plugin:window|hide"]],
    ["streaming", async () => (await loading(1), await chunk("abc")), ["stop_generation", "plugin:window|hide"]],
    ["result", () => rephraseResult(), ["should_show_dismiss_rating_prompt", "plugin:window|hide"]],
    ["tooLong", async () => (await loading(1), await emit("rephrase:tooLong", { requestId: 1, limit: 5, length: null })), ["plugin:window|hide"]],
    ["language", () => emit("rephrase:needsLanguage", { requestId: 1, mode: "explain", label: "Explain", sourceText: "x" }), ["plugin:window|hide"]],
  ])("in %s", async (_, arrange, expected) => {
    await arrange();
    const before = core.commands().length;
    await click("[data-hover=close]");
    expect(core.commands().slice(before)).toEqual(expected);
  });

  it("still hides when stopping fails", async () => {
    core.fail("stop_generation", "gone");
    await loading(1);
    await click("[data-action=stop]");
    expect(hides()).toBe(1);
  });
});

describe("auto-scroll", () => {
  // jsdom has no layout: give the content area a fixed geometry.
  function fakeGeometry(el, { scrollHeight, clientHeight }) {
    let top = 0;
    Object.defineProperty(el, "scrollHeight", { configurable: true, get: () => scrollHeight });
    Object.defineProperty(el, "clientHeight", { configurable: true, get: () => clientHeight });
    Object.defineProperty(el, "scrollTop", { configurable: true, get: () => top, set: (v) => (top = v) });
  }

  async function streamWords() {
    await chunk("one two three four five six seven eight nine ten eleven twelve thirteen");
    vi.advanceTimersByTime(30);
    await settle();
  }

  it("follows the revealed text to the bottom", async () => {
    await loading(1);
    const content = wrapper.get(".popup__content").element;
    fakeGeometry(content, { scrollHeight: 900, clientHeight: 300 });
    await streamWords();
    expect(content.scrollTop).toBe(900);
  });

  it("leaves the position alone once the user scrolled 40 px or more up", async () => {
    await loading(1);
    const content = wrapper.get(".popup__content").element;
    fakeGeometry(content, { scrollHeight: 900, clientHeight: 300 });
    content.scrollTop = 560;
    await wrapper.get(".popup__content").trigger("scroll");
    await streamWords();
    await done();
    expect(content.scrollTop).toBe(560);
  });

  it("opens a long explanation at its start", async () => {
    await explainLoading(1);
    const content = wrapper.get(".popup__content").element;
    fakeGeometry(content, { scrollHeight: 900, clientHeight: 300 });
    await chunk(JSON.stringify({ ...PASSAGE, summary: "word ".repeat(400) }));
    await done();
    vi.advanceTimersByTime(300);
    await settle();
    expect(view()).toBe("result");
    expect(content.scrollTop).toBe(0);
  });

  it("still follows when the user is within 40 px of the bottom", async () => {
    await loading(1);
    const content = wrapper.get(".popup__content").element;
    fakeGeometry(content, { scrollHeight: 900, clientHeight: 300 });
    content.scrollTop = 561;
    await wrapper.get(".popup__content").trigger("scroll");
    await streamWords();
    expect(content.scrollTop).toBe(900);
  });
});

describe("unmount", () => {
  it("ends every subscription and timer", async () => {
    await emit("rephrase:notice", { requestId: 1, message: "Nothing selected." });
    await loading(2);
    wrapper.unmount();
    await settle();
    expect(core.callsOf("plugin:event|unlisten").map((a) => a.event).sort()).toEqual(
      [
        "pointer:move",
        "rephrase:chunk",
        "rephrase:done",
        "rephrase:error",
        "rephrase:loading",
        "rephrase:needsLanguage",
        "rephrase:notice",
        "rephrase:tooLong",
      ].sort(),
    );
    expect(vi.getTimerCount()).toBe(0);
    // afterEach unmounts the wrapper: give it an empty one.
    wrapper = mount({ render: () => null });
  });
});

describe("locale", () => {
  it("shows the loading lines in the core's language once its answer arrives", async () => {
    core.reply("get_locale", "fr");
    await loading(1);
    expect(fr.popup.loading.rephrase).toContain(text(".popup__loading-line"));
    expect(text(".popup__title")).toBe("Reformuler");
  });

  it("keeps the page's own error text in the current language", async () => {
    await explainLoading(1);
    await chunk("not a document");
    await done();
    i18n.global.locale.value = "es";
    await settle();
    expect(text(".popup__error")).toBe("No se pudo leer la explicación. Prueba a regenerarla.");
  });
});
