// The sign-in service's client token, kept in the system's credential store through the
// shell. The page holds a copy in memory only; it never goes to page storage or a log.
import { invoke } from "../../shell/index.js";

export function createClientTokenStore(call = invoke) {
  let token = null;

  return {
    /** Reads the stored token once at start; without a credential store the page runs without one. */
    async load() {
      try {
        const stored = await call("plugin:credentials|get_client_token");
        token = typeof stored === "string" && stored !== "" ? stored : null;
      } catch (err) {
        console.warn("plugin:credentials|get_client_token failed:", err);
        token = null;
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
      try {
        await call("plugin:credentials|set_client_token", { token: next });
      } catch (err) {
        console.warn("plugin:credentials|set_client_token failed:", err);
      }
    },
  };
}
