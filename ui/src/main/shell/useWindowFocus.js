import { onMounted, onUnmounted } from "vue";
import { getCurrentWindow } from "../../shell/index.js";

/** Calls `onFocus` each time the window gains focus, while the calling component is mounted. */
export function useWindowFocus(onFocus) {
  let stop = null;
  let mounted = false;

  onMounted(() => {
    mounted = true;
    getCurrentWindow()
      .onFocusChanged(({ payload }) => {
        if (payload) onFocus();
      })
      .then(
        (unlisten) => (mounted ? (stop = unlisten) : unlisten()),
        (err) => console.error("listen shell://focus failed:", err),
      );
  });

  onUnmounted(() => {
    mounted = false;
    stop?.();
    stop = null;
  });
}
