import { computed, onMounted, onUnmounted, ref } from "vue";

export const SIGN_IN_LOAD_TIME_LIMIT_MS = 10000;

/**
 * Whether the sign-in SDK (its `loaded` flag) is "loaded", still "loading", or "failed": not
 * loaded 10000 ms after the calling component mounted. A later load wins over the time-out.
 */
export function useSignInLoadState(loaded) {
  const timedOut = ref(false);
  let timer = null;
  onMounted(() => {
    timer = setTimeout(() => (timedOut.value = !loaded.value), SIGN_IN_LOAD_TIME_LIMIT_MS);
  });
  onUnmounted(() => clearTimeout(timer));
  return computed(() => {
    if (loaded.value) return "loaded";
    return timedOut.value ? "failed" : "loading";
  });
}

/** Loads the page again, and with it the sign-in SDK. */
export function reloadPage() {
  window.location.reload();
}
