// The tone list and the icons that the popup and the main page share.
export { Check, MessageSquare, RefreshCw, X } from "lucide-vue-next";

export const TONES = ["shorter", "polite", "firmer", "friendlier"];

export function isTone(value) {
  return TONES.includes(value);
}
