// Hands the signed-in user's session token to the core, which sends it to the backend.
// `getToken` is the SDK's token query (null when nobody is signed in).
import { invoke } from "../../shell/index.js";

const FRESH = { skipCache: true };

/** A fresh token, or null when there is none or the query fails. */
export async function fetchFreshToken(getToken) {
  try {
    const token = await getToken(FRESH);
    return typeof token === "string" && token !== "" ? token : null;
  } catch (err) {
    console.warn("token query failed:", err);
    return null;
  }
}

/** Gives the core the current token; nothing happens when nobody is signed in. */
export async function pushTokenToCore(getToken) {
  try {
    const token = await getToken(FRESH);
    if (typeof token !== "string" || token === "") return;
    await invoke("refresh_auth_token", { token });
  } catch (err) {
    console.warn("pushing the sign-in token to the core failed:", err);
  }
}
