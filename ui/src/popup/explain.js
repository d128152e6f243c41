// The explanation document that an explain request streams, and its two
// renderings as plain text.
import { localeFromTag, FALLBACK_LOCALE } from "../i18n/index.js";

const LABELS = ["definition", "usage", "keyPoints"];

const isStringArray = (value) => Array.isArray(value) && value.every((v) => typeof v === "string");

/** Parses an ExplainResult; null for anything that is not one. */
export function parseExplainResult(text) {
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    return null;
  }
  if (doc === null || typeof doc !== "object" || Array.isArray(doc)) return null;
  if (doc.kind === "dictionary") {
    if (typeof doc.definition !== "string" || !isStringArray(doc.usage)) return null;
    return { kind: "dictionary", definition: doc.definition, usage: doc.usage };
  }
  if (doc.kind === "passage") {
    if (typeof doc.summary !== "string" || !isStringArray(doc.keyPoints)) return null;
    return { kind: "passage", summary: doc.summary, keyPoints: doc.keyPoints };
  }
  return null;
}

/**
 * The headings come from the explanation's own language when the pages have
 * a catalog for it, so a French explanation gets French headings anywhere.
 * `t` is the page's i18n translation.
 */
export function explainLabelsFor(resultLanguage, uiLocale, t) {
  const locale = localeFromTag(resultLanguage) ?? localeFromTag(uiLocale) ?? FALLBACK_LOCALE;
  return Object.fromEntries(LABELS.map((label) => [label, t(`explainLabels.${label}`, {}, { locale })]));
}

export function explainCopyText(result, labels) {
  if (result.kind === "dictionary") {
    const lines = [`${labels.definition}: ${result.definition}`];
    if (result.usage.length > 0) {
      lines.push(`${labels.usage}:`, ...result.usage.map((entry) => `- ${entry}`));
    }
    return lines.join("\n");
  }
  const lines = [result.summary];
  if (result.keyPoints.length > 0) {
    lines.push("", `${labels.keyPoints}:`, ...result.keyPoints.map((point) => `- ${point}`));
  }
  return lines.join("\n");
}
