// The root component's core events, subscribed before the page's start-up calls run, so that an
// event sent meanwhile (a navigation, a token request) is kept for the component instead of lost.
import { inject, onMounted, onUnmounted } from "vue";
import { listen } from "../shell/index.js";
import { createSubscriptions } from "../shared/subscriptions.js";

export const HELD_EVENTS = Symbol("held core events");

/** Subscribes to `names` now; `release(handlers)` hands the held events, then every later one, on. */
export function holdCoreEvents(names) {
  const subscriptions = createSubscriptions();
  let held = [];
  let deliver = null;
  for (const name of names) {
    subscriptions.add(
      name,
      listen(name, (event) => (deliver ? deliver(name, event) : held.push([name, event]))),
    );
  }
  return {
    release(handlers) {
      deliver = (name, event) => handlers[name]?.(event);
      for (const [name, event] of held) deliver(name, event);
      held = [];
    },
    end() {
      deliver = null;
      held = [];
      subscriptions.endAll();
    },
  };
}

/**
 * Like useCoreEvents, on the subscriptions that the page's start made (provided as HELD_EVENTS),
 * or on its own ones when the component is mounted without them.
 */
export function useHeldCoreEvents(handlers) {
  const events = inject(HELD_EVENTS, null) ?? holdCoreEvents(Object.keys(handlers));
  onMounted(() => events.release(handlers));
  onUnmounted(() => events.end());
}
