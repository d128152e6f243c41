export const EXPLAIN_LANGUAGES = [
  { code: "en", name: "English", flag: "🇺🇸" },
  { code: "zh", name: "中文", flag: "🇨🇳" },
  { code: "hi", name: "हिन्दी", flag: "🇮🇳" },
  { code: "es", name: "Español", flag: "🇪🇸" },
  { code: "fr", name: "Français", flag: "🇫🇷" },
  { code: "ar", name: "العربية", flag: "🇸🇦" },
  { code: "bn", name: "বাংলা", flag: "🇧🇩" },
  { code: "pt", name: "Português", flag: "🇧🇷" },
  { code: "ru", name: "Русский", flag: "🇷🇺" },
  { code: "ur", name: "اردو", flag: "🇵🇰" },
  { code: "id", name: "Bahasa Indonesia", flag: "🇮🇩" },
  { code: "de", name: "Deutsch", flag: "🇩🇪" },
  { code: "ja", name: "日本語", flag: "🇯🇵" },
  { code: "sw", name: "Kiswahili", flag: "🇰🇪" },
  { code: "mr", name: "मराठी", flag: "🇮🇳" },
  { code: "te", name: "తెలుగు", flag: "🇮🇳" },
  { code: "tr", name: "Türkçe", flag: "🇹🇷" },
  { code: "ta", name: "தமிழ்", flag: "🇮🇳" },
  { code: "vi", name: "Tiếng Việt", flag: "🇻🇳" },
  { code: "ko", name: "한국어", flag: "🇰🇷" },
];

export const DEFAULT_EXPLAIN_LANGUAGE = "en";

/** The language the select starts on, from the system's language hint. */
export function presetLanguage(osLocaleHint) {
  if (typeof osLocaleHint !== "string") return DEFAULT_EXPLAIN_LANGUAGE;
  const language = osLocaleHint.trim().split(/[-_]/)[0].toLowerCase();
  return EXPLAIN_LANGUAGES.some((l) => l.code === language) ? language : DEFAULT_EXPLAIN_LANGUAGE;
}
