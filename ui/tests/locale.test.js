import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  chooseStartLocale,
  currentLocale,
  isSupportedLocale,
  localeFromTag,
  setPageLocale,
  SUPPORTED_LOCALES,
  syncLocaleFromCore,
} from "../src/i18n/index.js";
import { i18n } from "../src/main/i18n.js";
import { installFakeCore } from "./fakeCore.js";

let core;

beforeEach(() => {
  core = installFakeCore({ label: "main" });
  i18n.global.locale.value = "en";
  document.documentElement.lang = "en";
  localStorage.clear();
});

afterEach(() => {
  localStorage.clear();
});

describe("locale codes", () => {
  it("lists the four locales in the order the language select shows them", () => {
    expect(SUPPORTED_LOCALES.map((l) => l.code)).toEqual(["en", "fr", "es", "pt-BR"]);
  });

  it.each([
    ["en", true],
    ["pt-BR", true],
    ["pt-br", false],
    ["EN", false],
    ["de", false],
    ["", false],
    [null, false],
    [undefined, false],
  ])("isSupportedLocale(%j) is %s", (code, expected) => {
    expect(isSupportedLocale(code)).toBe(expected);
  });

  it.each([
    ["EN-us", "en"],
    ["fr", "fr"],
    ["fr-CA", "fr"],
    ["es-419", "es"],
    ["pt-PT", "pt-BR"],
    ["pt", "pt-BR"],
    ["pt_BR", null],
    ["de-DE", null],
    ["", null],
    [undefined, null],
    [null, null],
    ["constructor", null],
  ])("localeFromTag(%j) is %j", (tag, expected) => {
    expect(localeFromTag(tag)).toBe(expected);
  });
});

describe("start locale", () => {
  it.each([
    ["an empty storage and pt-PT", null, "pt-PT", "pt-BR"],
    ["an empty storage and de-DE", null, "de-DE", "en"],
    ["an empty storage and fr", null, "fr", "fr"],
    ["a stored es over the browser's fr", "es", "fr", "es"],
    ["a stored pt-br in the wrong case", "pt-br", "de", "en"],
    ["a stored value that is no locale", "klingon", "es-MX", "es"],
    ["no browser language at all", null, undefined, "en"],
  ])("%s gives %s", (_, stored, browser, expected) => {
    expect(chooseStartLocale(stored, browser)).toBe(expected);
  });
});

describe("setPageLocale", () => {
  it("switches the page, stores the code and tells the core", async () => {
    await setPageLocale("fr");
    expect(currentLocale()).toBe("fr");
    expect(document.documentElement.lang).toBe("fr");
    expect(localStorage.getItem("parlune-locale")).toBe("fr");
    expect(core.callsOf("set_locale")).toEqual([{ locale: "fr" }]);
    expect(i18n.global.t("popup.title.rephrase")).toBe("Reformuler");
  });

  it("ignores a code that is not supported", async () => {
    await setPageLocale("de");
    expect(currentLocale()).toBe("en");
    expect(localStorage.getItem("parlune-locale")).toBeNull();
    expect(core.commands()).toEqual([]);
  });

  it("keeps the new locale and warns when the core refuses it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    core.fail("set_locale", "no app config dir");
    await setPageLocale("es");
    expect(currentLocale()).toBe("es");
    expect(warn).toHaveBeenCalledWith("set_locale failed:", "no app config dir");
  });

  it("runs on the locale in memory when the storage cannot be written", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    await setPageLocale("pt-BR");
    expect(currentLocale()).toBe("pt-BR");
    expect(core.callsOf("set_locale")).toEqual([{ locale: "pt-BR" }]);
  });
});

describe("syncLocaleFromCore", () => {
  it("adopts the core's locale and stores it", async () => {
    core.reply("get_locale", "pt-BR");
    await syncLocaleFromCore();
    expect(currentLocale()).toBe("pt-BR");
    expect(document.documentElement.lang).toBe("pt-BR");
    expect(localStorage.getItem("parlune-locale")).toBe("pt-BR");
    expect(core.commands()).toEqual(["get_locale"]);
  });

  it.each([
    ["the locale the page already has", () => core.reply("get_locale", "en")],
    ["an unsupported answer", () => core.reply("get_locale", "pt-br")],
    ["a failed call", () => core.fail("get_locale", "gone")],
  ])("changes and writes nothing for %s", async (_, arrange) => {
    arrange();
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    const error = vi.spyOn(console, "error");
    await syncLocaleFromCore();
    expect(currentLocale()).toBe("en");
    expect(setItem).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });
});
