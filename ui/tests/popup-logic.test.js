import { afterEach, describe, expect, it, vi } from "vitest";
import { explainCopyText, explainLabelsFor, parseExplainResult } from "../src/popup/explain.js";
import { presetLanguage } from "../src/popup/languages.js";
import { advanceReveal, PendingText } from "../src/popup/reveal.js";
import { htmlOfText } from "../src/popup/htmlOfText.js";
import { blocksDirection, textDirection } from "../src/popup/textDirection.js";
import { i18n } from "../src/popup/i18n.js";
import { BLOCK_CHARACTERS, TextBlocks, textBlocks } from "../src/popup/textBlocks.js";
import { shuffle, startRotation } from "../src/popup/rotation.js";

describe("parseExplainResult", () => {
  it.each([
    [
      "a dictionary entry",
      { kind: "dictionary", definition: "calm", usage: ["a calm sea"] },
      { kind: "dictionary", definition: "calm", usage: ["a calm sea"] },
    ],
    [
      "a dictionary entry without usage lines",
      { kind: "dictionary", definition: "calm", usage: [] },
      { kind: "dictionary", definition: "calm", usage: [] },
    ],
    [
      "a passage, dropping keys of the other kind",
      { kind: "passage", summary: "S", keyPoints: ["a", "b"], definition: "x", extra: 1 },
      { kind: "passage", summary: "S", keyPoints: ["a", "b"] },
    ],
  ])("accepts %s", (_, doc, expected) => {
    expect(parseExplainResult(JSON.stringify(doc))).toEqual(expected);
  });

  it.each([
    ["a plain sentence", "It means calm."],
    ["truncated JSON", '{"kind":"dictionary","definition":"ca'],
    ["null", "null"],
    ["an array", '[{"kind":"passage","summary":"s","keyPoints":[]}]'],
    ["a string", '"dictionary"'],
    ["a usage holding a number", '{"kind":"dictionary","definition":"d","usage":["a",2]}'],
    ["a usage that is a string", '{"kind":"dictionary","definition":"d","usage":"a"}'],
    ["a missing definition", '{"kind":"dictionary","usage":[]}'],
    ["a summary that is a number", '{"kind":"passage","summary":3,"keyPoints":[]}'],
    ["missing key points", '{"kind":"passage","summary":"s"}'],
    ["fields of the other kind", '{"kind":"passage","definition":"d","usage":[]}'],
    ["an unknown kind", '{"kind":"essay","summary":"s","keyPoints":[]}'],
    ["no kind", '{"summary":"s","keyPoints":[]}'],
  ])("refuses %s", (_, text) => {
    expect(parseExplainResult(text)).toBeNull();
  });
});

describe("explanation copy text", () => {
  const labels = { definition: "Definition", usage: "Usage", keyPoints: "Key points" };

  it.each([
    [
      "a dictionary entry with usage",
      { kind: "dictionary", definition: "calm and relaxed", usage: ["a nonchalant shrug", "he sounded nonchalant"] },
      "Definition: calm and relaxed\nUsage:\n- a nonchalant shrug\n- he sounded nonchalant",
    ],
    [
      "a dictionary entry without usage",
      { kind: "dictionary", definition: "calm and relaxed", usage: [] },
      "Definition: calm and relaxed",
    ],
    [
      "a passage with key points",
      { kind: "passage", summary: "A gentle reminder.", keyPoints: ["friendly", "no rush"] },
      "A gentle reminder.\n\nKey points:\n- friendly\n- no rush",
    ],
    ["a passage without key points", { kind: "passage", summary: "A gentle reminder.", keyPoints: [] }, "A gentle reminder."],
  ])("of %s", (_, result, expected) => {
    expect(explainCopyText(result, labels)).toBe(expected);
  });
});

describe("explanation labels", () => {
  it.each([
    ["a French explanation in an English interface", "fr", "en", "Définition"],
    ["a pt-BR explanation in a Spanish interface", "pt-BR", "es", "Definição"],
    ["a German explanation in a Spanish interface", "de", "es", "Definición"],
    ["no language in a French interface", null, "fr", "Définition"],
    ["an English explanation in a Portuguese interface", "en", "pt-BR", "Definition"],
  ])("%s", (_, language, uiLocale, definition) => {
    expect(explainLabelsFor(language, uiLocale, i18n.global.t).definition).toBe(definition);
  });
});

describe("presetLanguage", () => {
  it.each([
    [undefined, "en"],
    ["pt-BR", "pt"],
    ["zh_Hans", "zh"],
    ["ru-RU", "ru"],
    [" JA-jp ", "ja"],
    ["nl", "en"],
    ["nl-NL", "en"],
    ["", "en"],
  ])("a hint of %j presets %s", (hint, expected) => {
    expect(presetLanguage(hint)).toBe(expected);
  });
});

describe("advanceReveal", () => {
  it.each([
    ["six words at a time", "one two three four five six seven", 0, 6, "one two three four five six "],
    ["from the middle", "one two three four", 4, 2, "one two three "],
    ["leading white space belongs to the next word", "a   b c", 1, 1, "a   b "],
    ["only one white-space character after a word", "a\n\n\nb", 0, 1, "a\n"],
    ["to the end of a short text", "just two", 0, 6, "just two"],
  ])("moves over %s", (_, text, from, words, expected) => {
    expect(text.slice(0, advanceReveal(text, from, words))).toBe(expected);
  });

  it("stays at the end of the text", () => {
    expect(advanceReveal("done", 4)).toBe(4);
  });
});

describe("PendingText", () => {
  // Each take of `words` words, in order, until nothing is left.
  function takes(pieces, words) {
    const pending = new PendingText();
    for (const piece of pieces) pending.push(piece);
    const taken = [];
    while (!pending.isEmpty) taken.push(pending.take(words));
    return taken;
  }

  // What advanceReveal takes step by step from the pieces joined.
  function takesOfJoined(pieces, words) {
    const text = pieces.join("");
    const taken = [];
    for (let at = 0; at < text.length; ) {
      const end = advanceReveal(text, at, words);
      taken.push(text.slice(at, end));
      at = end;
    }
    return taken;
  }

  it.each([
    ["a word across two pieces counts once", ["one tw", "o three four"], 2],
    ["white space across pieces belongs to the next word", ["a  ", "  b c"], 1],
    ["the one white-space character after a word may start the next piece", ["a", "\n\n", "b"], 1],
    ["empty pieces", ["", "one", "", " two", ""], 1],
    ["a piece of white space alone", ["one", " ", "two three"], 6],
    ["many small pieces", "the reveal takes six words a step".split(""), 6],
  ])("takes words as over the joined text: %s", (_, pieces, words) => {
    expect(takes(pieces, words)).toEqual(takesOfJoined(pieces, words));
  });

  it("gives a text without white space whole in one take", () => {
    expect(takes(["x".repeat(5), "y".repeat(5), "z"], 6)).toEqual(["xxxxxyyyyyz"]);
  });

  it("takes nothing when empty, and nothing more once cleared", () => {
    const pending = new PendingText();
    expect(pending.take()).toBe("");
    pending.push("left behind");
    pending.clear();
    expect(pending.isEmpty).toBe(true);
    expect(pending.take()).toBe("");
  });

  it("goes on from where it stopped when more comes", () => {
    const pending = new PendingText();
    pending.push("one two");
    expect(pending.take(6)).toBe("one two");
    pending.push(" three");
    expect(pending.take(6)).toBe(" three");
  });
});

describe("loading-message rotation", () => {
  afterEach(() => vi.useRealTimers());

  // A fixed sequence of random numbers keeps each run repeatable.
  function seeded(seed) {
    let state = seed;
    return () => {
      state = (state * 1103515245 + 12345) % 2 ** 31;
      return state / 2 ** 31;
    };
  }

  function run(lines, steps, random) {
    vi.useFakeTimers();
    const shown = [];
    const stop = startRotation(lines, (line) => shown.push(line), { random });
    vi.advanceTimersByTime(2400 * (steps - 1));
    stop();
    vi.advanceTimersByTime(2400 * 3);
    return shown;
  }

  it("shuffles with Fisher-Yates", () => {
    // random() = 0 always swaps entry i with entry 0.
    expect(shuffle(["a", "b", "c", "d"], () => 0)).toEqual(["b", "c", "d", "a"]);
    expect(shuffle(["a", "b", "c"], () => 0.999)).toEqual(["a", "b", "c"]);
  });

  it("shows a single line again and again", () => {
    expect(run(["only"], 4, Math.random)).toEqual(["only", "only", "only", "only"]);
  });

  it("never repeats a line between passes of two lines", () => {
    const shown = run(["a", "b"], 12, seeded(7));
    for (let i = 1; i < shown.length; i++) expect(shown[i]).not.toBe(shown[i - 1]);
  });

  it("shows all eight lines in each pass without an immediate repeat", () => {
    const lines = ["1", "2", "3", "4", "5", "6", "7", "8"];
    const shown = run(lines, 8 * 5, seeded(42));
    for (let pass = 0; pass < 5; pass++) {
      expect(shown.slice(pass * 8, pass * 8 + 8).sort()).toEqual(lines);
    }
    for (let i = 1; i < shown.length; i++) expect(shown[i]).not.toBe(shown[i - 1]);
  });

  it("does not loop forever on two equal lines", () => {
    expect(run(["same", "same"], 3, Math.random)).toEqual(["same", "same", "same"]);
  });

  it("stops showing once stopped", () => {
    vi.useFakeTimers();
    const show = vi.fn();
    const stop = startRotation(["a", "b", "c"], show);
    stop();
    vi.advanceTimersByTime(10_000);
    expect(show).toHaveBeenCalledTimes(1);
  });
});

describe("htmlOfText", () => {
  it.each([
    ["plain text", "Hello there", "Hello there"],
    ["markup", '<b>bold</b> <a href="https://x.test">link</a>', "&lt;b&gt;bold&lt;/b&gt; &lt;a href=&quot;https://x.test&quot;&gt;link&lt;/a&gt;"],
    ["a script in an attribute", "<img src=x onerror='alert(1)'>", "&lt;img src=x onerror=&#39;alert(1)&#39;&gt;"],
    ["an entity already written out", "&lt; stays text", "&amp;lt; stays text"],
    ["line breaks of every kind", "one\ntwo\r\nthree\rfour\n\n", "one<br>two<br>three<br>four<br><br>"],
  ])("shows %s as text", (_, text, html) => {
    expect(htmlOfText(text)).toBe(html);
  });
});

describe("textDirection", () => {
  it.each([
    ["Arabic", "مرحبا", "rtl"],
    ["Hebrew after digits and punctuation", "2024 — «שלום»", "rtl"],
    ["English with Arabic later", "Hello مرحبا", "ltr"],
    ["Persian in the Arabic script", "سلام دوست من", "rtl"],
    ["no letter at all", "123 !?", "ltr"],
    ["nothing", "", "ltr"],
  ])("%s runs %s", (_, text, direction) => {
    expect(textDirection(text)).toBe(direction);
  });

  it.each([
    ["a first block without a letter", ["2024 — 12\n", "שלום"], "rtl"],
    ["English before Arabic blocks", ["\n", "Hello\n", "مرحبا"], "ltr"],
    ["no letter in any block", ["1\n", "2"], "ltr"],
  ])("of blocks, %s runs %s", (_, blocks, direction) => {
    expect(blocksDirection(blocks)).toBe(direction);
  });
});

describe("textBlocks", () => {
  const line = "x".repeat(99) + "\n";
  it.each([
    ["a short text", "short\ntext", ["short\ntext"]],
    ["a text of exactly one block", "y".repeat(BLOCK_CHARACTERS), ["y".repeat(BLOCK_CHARACTERS)]],
    ["a long text without a line break", "z".repeat(BLOCK_CHARACTERS * 2), ["z".repeat(BLOCK_CHARACTERS * 2)]],
  ])("keeps %s whole", (_, text, blocks) => {
    expect(textBlocks(text)).toEqual(blocks);
  });

  it.each([
    ["whole lines", line.repeat(1000)],
    ["a last line without a break", line.repeat(1000) + "tail"],
    ["a long line in the middle", line.repeat(300) + "w".repeat(BLOCK_CHARACTERS * 3) + "\n" + line.repeat(300)],
  ])("cuts a long text of %s after line breaks only", (_, text) => {
    const blocks = textBlocks(text);
    expect(blocks.length).toBeGreaterThan(1);
    expect(blocks.join("")).toBe(text);
    for (const block of blocks.slice(0, -1)) {
      expect(block.endsWith("\n")).toBe(true);
      expect(block.length).toBeGreaterThanOrEqual(BLOCK_CHARACTERS);
    }
  });

  // Every piece size, down to single characters around a block's end, cuts as the text joined does.
  const cutAt = (text, size) => {
    const blocks = new TextBlocks();
    for (let at = 0; at < text.length; at += size) blocks.push(text.slice(at, at + size));
    return blocks.blocks;
  };
  it.each([
    ["whole lines in pieces of a line", line.repeat(1000), 100],
    ["whole lines in pieces across lines", line.repeat(1000), 4093],
    ["a break exactly where a block may end", "x".repeat(BLOCK_CHARACTERS - 1) + "\n" + "tail", 1],
    ["a text of one block ending in a break", "x".repeat(BLOCK_CHARACTERS - 1) + "\n", 7],
    ["a long line in the middle", line.repeat(300) + "w".repeat(BLOCK_CHARACTERS * 3) + "\n" + line.repeat(300), 65536],
    ["the empty text", "", 1],
  ])("cuts %s as it streams as it cuts the text whole", (_, text, size) => {
    expect(cutAt(text, size)).toEqual(textBlocks(text));
  });

  it("starts afresh once cleared", () => {
    const blocks = new TextBlocks();
    blocks.push(line.repeat(1000));
    blocks.clear();
    blocks.push("new");
    expect(blocks.blocks).toEqual(["new"]);
  });
});
