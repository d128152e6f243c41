import { describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import { h } from "vue";
import { Translation } from "vue-i18n";
import { catalogs, createPageI18n } from "../src/i18n/index.js";

const LOCALES = Object.keys(catalogs);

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
  const i18n = createPageI18n(locale);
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
    expect(createPageI18n("en").global.t(key, values)).toBe(expected);
  });
});
