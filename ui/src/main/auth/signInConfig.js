// What the page needs to know about the sign-in service: its publishable key (a build
// setting handed over by the shell) and whether the page talks to it as a native client.
import { invoke } from "../../shell/index.js";
import { withinTime } from "../../shared/timeLimit.js";

const LIVE_KEY_PREFIX = "pk_live_";
// The key is a build setting that the shell answers at once; the window stays blank until it does.
export const KEY_TIME_LIMIT_MS = 5000;

/** A live key puts the page in native mode: no cookies, the client token in a header. */
export function isNativeKey(key) {
  return typeof key === "string" && key.startsWith(LIVE_KEY_PREFIX);
}

/** The publishable key, or "" when the shell has none or does not answer (the SDK then never loads). */
export async function loadPublishableKey(call = invoke) {
  try {
    const key = await withinTime(call("plugin:sign_in|publishable_key"), KEY_TIME_LIMIT_MS, "plugin:sign_in|publishable_key");
    return typeof key === "string" ? key : "";
  } catch (err) {
    console.error("plugin:sign_in|publishable_key failed:", err);
    return "";
  }
}
