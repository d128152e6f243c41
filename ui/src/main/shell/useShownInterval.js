import { onUnmounted } from "vue";

const shown = () => document.visibilityState === "visible";

/**
 * Calls `tick` every `ms` from `start()` until the calling component unmounts, but only while the
 * page is on screen, and once at once each time it comes back on screen. The main window spends most
 * of its life hidden in the tray, where a check once a second would wake the program for nothing.
 */
export function useShownInterval(tick, ms) {
  let started = false;
  let ended = false;
  let timer = null;

  function follow() {
    if (started && !ended && shown()) {
      timer ??= setInterval(tick, ms);
    } else {
      clearInterval(timer);
      timer = null;
    }
  }

  function visibilityChanged() {
    if (started && !ended && shown()) tick();
    follow();
  }

  document.addEventListener("visibilitychange", visibilityChanged);
  onUnmounted(() => {
    ended = true;
    document.removeEventListener("visibilitychange", visibilityChanged);
    follow();
  });

  return {
    start() {
      started = true;
      follow();
    },
  };
}
