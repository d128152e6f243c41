import { onMounted, onUnmounted } from "vue";
import { listen } from "../shell/index.js";

/**
 * Subscribes to core events while the calling component is mounted.
 * `handlers` maps event names to handlers; they are registered in their order.
 */
export function useCoreEvents(handlers) {
  let pending = [];
  let mounted = false;

  onMounted(() => {
    mounted = true;
    pending = Object.entries(handlers).map(([name, handler]) =>
      listen(name, handler).catch((err) => {
        console.error(`listen ${name} failed:`, err);
        return null;
      }),
    );
  });

  onUnmounted(() => {
    mounted = false;
    // A subscription still on its way is ended as soon as it is in place.
    for (const subscription of pending) subscription.then((unlisten) => unlisten?.());
    pending = [];
  });

  return { isMounted: () => mounted };
}
