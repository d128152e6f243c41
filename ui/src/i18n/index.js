// The page-side locale logic and each page's i18n instance. A page builds its instance from its own
// texts (`virtual:page-texts/<page>`, compiled at build time) with `usePageTexts`.
import { createI18n } from "vue-i18n";
import { invoke } from "../shell/index.js";

export const SUPPORTED_LOCALES = [
  { code: "en", label: "English" },
  { code: "fr", label: "Français" },
  { code: "es", label: "Español" },
  { code: "pt-BR", label: "Português (BR)" },
];

export const FALLBACK_LOCALE = "en";
export const LOCALE_STORAGE_KEY = "parlune-locale";

const TAG_LANGUAGES = { en: "en", fr: "fr", es: "es", pt: "pt-BR" };

export function isSupportedLocale(code) {
  return typeof code === "string" && SUPPORTED_LOCALES.some((l) => l.code === code);
}

/** Maps a language tag such as "pt-PT" or "EN-us" to a supported locale, or null. */
export function localeFromTag(tag) {
  if (typeof tag !== "string") return null;
  const language = tag.toLowerCase().split("-")[0];
  return Object.hasOwn(TAG_LANGUAGES, language) ? TAG_LANGUAGES[language] : null;
}

function readStoredLocale() {
  try {
    return window.localStorage.getItem(LOCALE_STORAGE_KEY);
  } catch {
    return null;
  }
}

function storeLocale(code) {
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, code);
  } catch {
    // The page keeps running on the locale in memory.
  }
}

/** The locale a page starts with: the stored one, else the browser's, else English. */
export function chooseStartLocale(stored, browserLanguage) {
  if (isSupportedLocale(stored)) return stored;
  return localeFromTag(browserLanguage) ?? FALLBACK_LOCALE;
}

/** An i18n instance serving `messages` (texts by locale) in `locale`. */
export function createPageI18n(messages, locale) {
  return createI18n({
    legacy: false,
    locale,
    fallbackLocale: FALLBACK_LOCALE,
    messages,
    missingWarn: false,
    fallbackWarn: false,
  });
}

const startLocale = chooseStartLocale(readStoredLocale(), navigator.language);
document.documentElement.lang = startLocale;

let pageI18n = null;

/**
 * The page's i18n instance, made once from its texts and starting in the start locale: the one whose
 * locale the page's locale sync and language choice change.
 */
export function usePageTexts(messages) {
  pageI18n ??= createPageI18n(messages, startLocale);
  return pageI18n;
}

/** The page's locale: the start locale until the page has made its texts. */
export function currentLocale() {
  return pageI18n ? pageI18n.global.locale.value : startLocale;
}

function applyLocale(code) {
  if (pageI18n) pageI18n.global.locale.value = code;
  document.documentElement.lang = code;
  storeLocale(code);
}

/** The user picked a language: adopt it and hand it to the core. */
export async function setPageLocale(code) {
  if (!isSupportedLocale(code)) return;
  applyLocale(code);
  try {
    await invoke("set_locale", { locale: code });
  } catch (err) {
    console.warn("set_locale failed:", err);
  }
}

/** Adopts the core's locale; the core's choice wins over the page's copy. */
export async function syncLocaleFromCore() {
  let answer;
  try {
    answer = await invoke("get_locale");
  } catch {
    return;
  }
  if (isSupportedLocale(answer) && answer !== currentLocale()) applyLocale(answer);
}
