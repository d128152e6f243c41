import { onMounted, onUnmounted } from "vue";
import { listen } from "../shell/index.js";
import { createSubscriptions } from "./subscriptions.js";

/**
 * Subscribes to core events while the calling component is mounted.
 * `handlers` maps event names to handlers; they are registered in their order.
 */
export function useCoreEvents(handlers) {
  const subscriptions = createSubscriptions();
  let mounted = false;

  onMounted(() => {
    mounted = true;
    for (const [name, handler] of Object.entries(handlers)) subscriptions.add(name, listen(name, handler));
  });

  onUnmounted(() => {
    mounted = false;
    subscriptions.endAll();
  });

  return { isMounted: () => mounted };
}
