import { onScopeDispose, ref } from "vue";
import { useI18n } from "vue-i18n";
import { startRotation } from "./rotation.js";

/** The loading view's rotating lines, in the page's language and for the given mode. */
export function useLoadingLines() {
  const { tm, rt } = useI18n();
  const line = ref("");
  let stopRotation = () => {};

  function begin(mode) {
    stopRotation();
    const messages = tm(`popup.loading.${mode}`);
    const lines = Array.isArray(messages) ? messages.map((message) => rt(message)) : [];
    stopRotation = startRotation(lines, (next) => (line.value = next));
  }

  function end() {
    stopRotation();
  }

  onScopeDispose(end);
  return { line, begin, end };
}
