import { describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import { h } from "vue";
import { Translation } from "vue-i18n";
import { readFileSync, readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { createPageI18n } from "../src/i18n/index.js";
import { PAGE_TEXTS } from "../src/i18n/pageTexts.js";
import { compileTexts, pickTexts } from "../scripts/pageTexts.mjs";
import en from "../src/i18n/locales/en.js";
import fr from "../src/i18n/locales/fr.js";
import es from "../src/i18n/locales/es.js";
import ptBR from "../src/i18n/locales/pt-BR.js";
import mainTexts from "virtual:page-texts/main";
import popupTexts from "virtual:page-texts/popup";
import pickerTexts from "virtual:page-texts/picker";

const catalogs = { en, fr, es, "pt-BR": ptBR };
const LOCALES = Object.keys(catalogs);
const compiled = Object.fromEntries(LOCALES.map((locale) => [locale, compileTexts(catalogs[locale])]));

/** Every leaf of a catalog by dotted key: texts as strings, lists as arrays. */
function leaves(tree, prefix = "") {
  return Object.entries(tree).flatMap(([key, value]) => {
    const path = prefix ? `${prefix}.${key}` : key;
    return typeof value === "string" || Array.isArray(value) ? [[path, value]] : leaves(value, path);
  });
}

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

const english = new Map(leaves(catalogs.en));

describe.each(LOCALES.filter((l) => l !== "en"))("the %s catalog", (locale) => {
  const entries = new Map(leaves(catalogs[locale]));

  it("has exactly the English keys", () => {
    expect([...entries.keys()].sort()).toEqual([...english.keys()].sort());
  });

  it("keeps each text's placeholders and each list's length", () => {
    for (const [key, value] of english) {
      const theirs = entries.get(key);
      if (Array.isArray(value)) {
        expect(Array.isArray(theirs), key).toBe(true);
        expect(theirs.length, key).toBe(value.length);
      } else {
        expect(typeof theirs, key).toBe("string");
        expect(placeholders(theirs), key).toEqual(placeholders(value));
      }
    }
  });
});

describe.each(LOCALES)("texts of %s", (locale) => {
  // As the pages serve them: compiled at build time.
  const i18n = createPageI18n(compiled, locale);
  const { t } = i18n.global;

  it("holds the loading lines as lists of 8 and 9", () => {
    expect(catalogs[locale].popup.loading.rephrase).toHaveLength(8);
    expect(catalogs[locale].popup.loading.explain).toHaveLength(9);
  });

  it("compiles every text in the message syntax", () => {
    for (const [key, value] of leaves(catalogs[locale])) {
      if (Array.isArray(value)) continue;
      const names = Object.fromEntries(placeholders(value).map((name) => [name, `<${name}>`]));
      // A bare "@" starts a linked message and "|" separates plural forms.
      expect(value.replaceAll("{'@'}", ""), key).not.toMatch(/[@|]/);
      const rendered = t(key, names);
      expect(rendered, key).not.toMatch(/[{}]/);
      for (const name of Object.keys(names)) expect(rendered, key).toContain(`<${name}>`);
    }
  });

  it("writes the at sign of the e-mail example literally", () => {
    expect(t("account.emailPlaceholder")).toMatch(/^[^@{}']+@[^@{}']+\.[a-z.]+$/);
  });

  it("fills markup placeholders through slots", () => {
    const wrapper = mount(
      {
        render: () =>
          h(
            "p",
            h(
              Translation,
              { keypath: "onboarding.welcome.lede", tag: "span", scope: "global" },
              {
                rephrase: () => h("b", t("popup.title.rephrase")),
                explain: () => h("b", t("popup.title.explain")),
              },
            ),
          ),
      },
      { global: { plugins: [i18n] } },
    );
    const bold = wrapper.findAll("b").map((b) => b.text());
    expect(bold).toEqual([t("popup.title.rephrase"), t("popup.title.explain")]);
    expect(wrapper.text()).not.toMatch(/[{}]/);
  });
});

describe("the English catalog", () => {
  it.each([
    ["popup.tooLong.limit", { limit: "12,000" }, "Parlune handles up to 12,000 characters at a time."],
    ["update.available", { version: "0.5.0" }, "Version 0.5.0 is available."],
    ["account.emailPlaceholder", {}, "you@example.com"],
  ])("renders %s", (key, values, expected) => {
    expect(createPageI18n(compiled, "en").global.t(key, values)).toBe(expected);
  });
});

const PAGES = { main: mainTexts, popup: popupTexts, picker: pickerTexts };
const GROUPS = Object.keys(en);
const here = import.meta.dirname;

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(js|vue)$/.test(entry.name) ? [path] : [];
  });
}

/** The keys that a page's sources name, with the prefix of each key made from a template. */
function keysNamedBy(page) {
  const key = new RegExp(`["'\`]((?:${GROUPS.join("|")})\\.[\\w.]*?)(\\$\\{|["'\`])`, "g");
  const files = [...sourceFiles(resolve(here, `../src/${page}`)), ...sourceFiles(resolve(here, "../src/shared"))];
  return [...new Set(files.flatMap((file) => [...readFileSync(file, "utf8").matchAll(key)].map((m) => m[1])))];
}

function has(tree, dotted) {
  const path = dotted.replace(/\.$/, "");
  return path.split(".").every((part) => {
    if (tree === null || typeof tree !== "object" || !Object.hasOwn(tree, part)) return false;
    tree = tree[part];
    return true;
  });
}

describe.each(Object.keys(PAGES))("the %s page's texts", (page) => {
  it("are the catalogs' texts that the page shows, compiled, in every locale", () => {
    expect(Object.keys(PAGES[page])).toEqual([...LOCALES].sort());
    for (const locale of LOCALES) {
      expect(PAGES[page][locale]).toEqual(compileTexts(pickTexts(catalogs[locale], PAGE_TEXTS[page])));
    }
  });

  it("hold every key that the page's sources name", () => {
    const keys = keysNamedBy(page);
    expect(keys.length).toBeGreaterThan(0);
    for (const key of keys) expect(has(PAGES[page].en, key), key).toBe(true);
  });

  it("render each catalog text with its placeholders filled and its at sign written", () => {
    for (const locale of LOCALES) {
      const served = createPageI18n(PAGES[page], locale).global;
      for (const [key, value] of leaves(pickTexts(catalogs[locale], PAGE_TEXTS[page]))) {
        if (Array.isArray(value)) {
          expect(served.tm(key).map((m) => served.rt(m)), key).toEqual(value);
          continue;
        }
        const names = Object.fromEntries(placeholders(value).map((name) => [name, `<${name}>`]));
        const expected = value.replaceAll("{'@'}", "@").replace(/\{(\w+)\}/g, (_, name) => `<${name}>`);
        expect(served.t(key, names), `${locale} ${key}`).toBe(expected);
      }
    }
  });
});

it("leaves the main page's texts out of the popup and the picker", () => {
  for (const texts of [popupTexts, pickerTexts]) {
    for (const group of ["onboarding", "account", "shortcuts", "feedback", "update", "nav", "lang", "autostart"]) {
      expect(Object.hasOwn(texts.en, group), group).toBe(false);
    }
  }
});

describe("pickTexts", () => {
  it("takes whole subtrees and single texts, and refuses a path that is not there", () => {
    const tree = { a: { b: "1", c: { d: "2" } }, e: "3" };
    expect(pickTexts(tree, ["a.c", "e"])).toEqual({ a: { c: { d: "2" } }, e: "3" });
    expect(() => pickTexts(tree, ["a.x"])).toThrow("no texts at a.x");
  });
});

it("refuses a text that does not compile", () => {
  expect(() => compileTexts({ a: { b: "an {unclosed" } })).toThrow("the text at a.b does not compile");
});
