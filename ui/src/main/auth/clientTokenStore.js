// The sign-in service's client token, kept in the system's credential store through the
// shell. The page holds a copy in memory only; it never goes to page storage or a log.
import { invoke } from "../../shell/index.js";
import { withinTime } from "../../shared/timeLimit.js";

// The store may first ask the user to unlock the keyring, so it gets longer than a plain call.
export const LOAD_TIME_LIMIT_MS = 10000;

export function createClientTokenStore(call = invoke) {
  let token = null;
  // After a read that never answered, the stored token is still unknown: a new one is kept in
  // memory only, so that it cannot overwrite the user's session for the next start.
  let persist = true;

  return {
    /** Reads the stored token once at start; without a credential store the page runs without one. */
    async load() {
      let answered = false;
      const reading = Promise.resolve(call("plugin:credentials|get_client_token")).finally(() => (answered = true));
      try {
        const stored = await withinTime(reading, LOAD_TIME_LIMIT_MS, "plugin:credentials|get_client_token");
        token = typeof stored === "string" && stored !== "" ? stored : null;
      } catch (err) {
        console.warn("plugin:credentials|get_client_token failed:", err);
        token = null;
        persist = answered;
      }
      return token;
    },
    current() {
      return token;
    },
    /** Replaces the token; a failure to store it is logged and the page keeps the new one in memory. */
    async save(next) {
      if (next === token) return;
      token = next;
      if (!persist) return;
      try {
        await call("plugin:credentials|set_client_token", { token: next });
      } catch (err) {
        console.warn("plugin:credentials|set_client_token failed:", err);
      }
    },
  };
}
