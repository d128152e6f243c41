// The sign-in service's client token, kept in the system's credential store through the
// shell. The page holds a copy in memory only; it never goes to page storage or a log.
import { ref } from "vue";
import { invoke } from "../../shell/index.js";
import { withinTime } from "../../shared/timeLimit.js";

// The store may first ask the user to unlock the keyring, so it gets longer than a plain call.
export const LOAD_TIME_LIMIT_MS = 10000;

// A client token takes a few hundred bytes; the service refuses request headers past a
// few kilobytes, and a token it refuses would keep the SDK from ever loading.
const SENDABLE_LENGTH = 4096;

/** Whether the token can go out as the `authorization` header of a request. */
export function isSendable(token) {
  if (typeof token !== "string" || token === "" || token.length > SENDABLE_LENGTH) return false;
  try {
    new Headers({ authorization: token });
    return true;
  } catch {
    return false;
  }
}

/**
 * False once the credential store is missing, locked or does not answer: sign-in then
 * works, but is not kept for the next start. The account page says so.
 */
export const signInKept = ref(true);

export function createClientTokenStore(call = invoke, kept = signInKept) {
  let token = null;
  // After one failure the store is left alone: one that hangs would hold every request of
  // the service for its time limit.
  let usable = true;

  // The command's answer, or `failed` when there is no usable store.
  const failed = Symbol("failed");
  async function useStore(cmd, args, limit) {
    if (!usable) return failed;
    try {
      const answer = Promise.resolve(call(cmd, args));
      return await (limit ? withinTime(answer, limit, cmd) : answer);
    } catch (err) {
      console.warn(`${cmd} failed:`, err);
      usable = false;
      kept.value = false;
      return failed;
    }
  }

  const store = {
    /** Reads the stored token once at start; one that cannot be sent is dropped. */
    async load() {
      const stored = await useStore("plugin:credentials|get_client_token", undefined, LOAD_TIME_LIMIT_MS);
      if (typeof stored === "string" && stored !== "" && !isSendable(stored)) {
        console.warn("the stored sign-in client token cannot be sent; it is dropped");
        await store.drop();
        return null;
      }
      token = isSendable(stored) ? stored : null;
      return token;
    },
    current() {
      return token;
    },
    /** Replaces the token; without a usable store the page keeps the new one in memory. */
    async save(next) {
      if (next === token) return;
      if (!isSendable(next)) {
        await store.drop();
        return;
      }
      token = next;
      await useStore("plugin:credentials|set_client_token", { token: next });
    },
    /** Forgets the token, here and in the store; answers whether the store let it go. */
    async drop() {
      token = null;
      return (await useStore("plugin:credentials|delete_client_token")) !== failed;
    },
  };
  return store;
}
