import { onScopeDispose } from "vue";

const NOTICE_TIMEOUT_MS = 3000;

/** Hides the popup a while after a notice, unless a request begins first. */
export function useNoticeTimer(hide) {
  let timer = null;

  function cancel() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  function start() {
    cancel();
    timer = setTimeout(() => {
      timer = null;
      hide();
    }, NOTICE_TIMEOUT_MS);
  }

  onScopeDispose(cancel);
  return { start, cancel };
}
