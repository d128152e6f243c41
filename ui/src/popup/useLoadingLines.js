import { onScopeDispose, ref } from "vue";
import { useI18n } from "vue-i18n";
import { catalogs } from "../i18n/index.js";
import { startRotation } from "./rotation.js";

/** The loading view's rotating lines, in the page's language and for the given mode. */
export function useLoadingLines() {
  const { locale } = useI18n();
  const line = ref("");
  let stopRotation = () => {};

  function begin(mode) {
    stopRotation();
    const lines = catalogs[locale.value]?.popup.loading[mode] ?? [];
    stopRotation = startRotation(lines, (next) => (line.value = next));
  }

  function end() {
    stopRotation();
  }

  onScopeDispose(end);
  return { line, begin, end };
}
