// @vitest-environment node
// What only a layout engine shows: the pages served by Vite, in Debian's Chromium, with a stand-in
// for the core.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { emitAll, openPage, servePagesInBrowser } from "../scripts/pageBrowser.mjs";

// A loaded machine compiles the pages on their first request slowly.
const PAGE_LIMIT_MS = 90_000;

let pages;

beforeAll(async () => {
  pages = await servePagesInBrowser();
}, PAGE_LIMIT_MS);

afterAll(async () => {
  await pages?.close();
});

async function withPage(options, use) {
  const errors = [];
  const page = await openPage(pages.context, pages.base, { ...options, log: (line) => errors.push(line) });
  try {
    return await use(page);
  } finally {
    await page.close();
    // The browser's own request for a favicon is a console error too: only the page's count.
    expect(errors.filter((line) => line.startsWith("page error"))).toEqual([]);
  }
}

const loading = { requestId: 1, mode: "rephrase", label: "Rephrase", replacesSelection: true, sourceText: "hey" };
const words = (n) => Array.from({ length: n }, (_, i) => `word${i + 1}`).join(" ");

describe("a centred view", () => {
  it.each([
    ["a short error", [["rephrase:error", { requestId: 1, message: "The service is busy." }]], true],
    ["a long error", [["rephrase:error", { requestId: 1, message: `First line. ${words(400)}` }]], false],
    ["a long notice", [["rephrase:notice", { requestId: 1, message: `First line. ${words(400)}` }]], false],
    [
      "a long text whose language is asked",
      [["rephrase:needsLanguage", { requestId: 1, mode: "explain", label: "Explain", sourceText: `First ${words(150)}` }]],
      false,
    ],
  ])(
    "with %s is centred when it fits and starts in reach when it does not",
    async (_, events, fits) => {
      await withPage({ label: "popup" }, async (page) => {
        await emitAll(page, [["rephrase:loading", loading], ...events]);
        const box = await page.evaluate(() => {
          const content = document.querySelector(".popup__content");
          const frame = content.getBoundingClientRect();
          const view = content.firstElementChild.getBoundingClientRect();
          return {
            overflows: content.scrollHeight > content.clientHeight,
            startBelowTop: view.top - frame.top,
            middleOffset: (view.top + view.bottom) / 2 - (frame.top + frame.bottom) / 2,
          };
        });
        expect(box.overflows).toBe(!fits);
        if (fits) expect(Math.abs(box.middleOffset)).toBeLessThan(2);
        else expect(box.startBelowTop).toBeGreaterThanOrEqual(0);
      });
    },
    PAGE_LIMIT_MS,
  );
});

describe("text direction", () => {
  it.each([
    ["an Arabic result", "مرحبًا! هل سنحت لك الفرصة للاطلاع على ما أرسلته الأسبوع الماضي؟ لا داعي للعجلة أبدًا.", "rtl"],
    ["an English result", "Hi! Just checking whether you have had a chance to look at what I sent last week.", "ltr"],
  ])(
    "lays out %s from its own start side",
    async (_, text, direction) => {
      await withPage({ label: "popup" }, async (page) => {
        await emitAll(page, [
          ["rephrase:loading", loading],
          ["rephrase:chunk", { requestId: 1, text }],
          ["rephrase:done", { requestId: 1, incomplete: false }],
        ]);
        const laid = await page.evaluate(() => {
          const block = document.querySelector("[data-testid=text-block]");
          const range = document.createRange();
          range.setStart(block.firstChild, 0);
          range.setEnd(block.firstChild, 1);
          const firstLetter = range.getBoundingClientRect();
          const frame = block.getBoundingClientRect();
          return {
            direction: getComputedStyle(block).direction,
            gapLeft: firstLetter.left - frame.left,
            gapRight: frame.right - firstLetter.right,
          };
        });
        expect(laid.direction).toBe(direction);
        // The text's first letter sits at the block's start side.
        expect(direction === "rtl" ? laid.gapRight : laid.gapLeft).toBeLessThan(1);
      });
    },
    PAGE_LIMIT_MS,
  );
});

describe("the picker with the quick chord's caps", () => {
  it.each(["en", "fr", "es", "pt-BR"])(
    "in %s shows every hint whole and fills its window",
    async (locale) => {
      await withPage({ label: "picker", locale }, async (page) => {
        for (const mode of ["rephrase", "explain"]) {
          await emitAll(page, [["picker:show", { requestId: 1, quickShortcut: { mode, registered: true, keys: ["Ctrl", "Shift", "R"] } }]]);
          await page.waitForFunction((m) => document.querySelector(`[data-action=${m}] .picker__keys`), mode);
          const laid = await page.evaluate(() => ({
            cut: [...document.querySelectorAll(".picker__hint")]
              .filter((hint) => hint.scrollWidth > hint.clientWidth)
              .map((hint) => hint.textContent),
            bottom: document.querySelector(".picker__actions").getBoundingClientRect().bottom,
            height: document.documentElement.scrollHeight,
          }));
          expect(laid, mode).toEqual({ cut: [], bottom: 138, height: 138 });
        }
      });
    },
    PAGE_LIMIT_MS,
  );
});
