/**
 * Core-event subscriptions that may still be on their way. `add` takes the
 * promise of `listen` and answers one that settles once the subscription is in
 * place (or has failed, which is logged); `endAll` ends every one of them, a
 * pending one as soon as it is in place.
 */
export function createSubscriptions() {
  let pending = [];
  return {
    add(name, subscribing) {
      const entry = subscribing.catch((err) => {
        console.error(`listen ${name} failed:`, err);
        return null;
      });
      pending.push(entry);
      return entry;
    },
    endAll() {
      for (const entry of pending) entry.then((unlisten) => unlisten?.());
      pending = [];
    },
  };
}
