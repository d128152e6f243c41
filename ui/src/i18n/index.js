// The page texts, the i18n instance and the page's copy of the interface locale.
import { createI18n } from "vue-i18n";
import { invoke } from "../shell/index.js";
import en from "./locales/en.js";
import fr from "./locales/fr.js";
import es from "./locales/es.js";
import ptBR from "./locales/pt-BR.js";

export const SUPPORTED_LOCALES = [
  { code: "en", label: "English" },
  { code: "fr", label: "Français" },
  { code: "es", label: "Español" },
  { code: "pt-BR", label: "Português (BR)" },
];

export const FALLBACK_LOCALE = "en";
export const LOCALE_STORAGE_KEY = "parlune-locale";

/** The four catalogs as plain objects, by locale. */
export const catalogs = { en, fr, es, "pt-BR": ptBR };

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

export function createPageI18n(locale) {
  return createI18n({
    legacy: false,
    locale,
    fallbackLocale: FALLBACK_LOCALE,
    messages: catalogs,
    missingWarn: false,
    fallbackWarn: false,
  });
}

const startLocale = chooseStartLocale(readStoredLocale(), navigator.language);
document.documentElement.lang = startLocale;

export const i18n = createPageI18n(startLocale);

export function currentLocale() {
  return i18n.global.locale.value;
}

function applyLocale(code) {
  i18n.global.locale.value = code;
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
