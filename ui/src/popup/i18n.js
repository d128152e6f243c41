// The popup page's i18n instance, holding its own texts only.
import texts from "virtual:page-texts/popup";
import { usePageTexts } from "../i18n/index.js";

export const i18n = usePageTexts(texts);
