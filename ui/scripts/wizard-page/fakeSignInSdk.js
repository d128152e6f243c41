// Stands in for the sign-in SDK: the screenshot script and the page tests in Chromium set
// window.__signIn before the page loads. Once "loaded", sending a code always works and a
// code never does, which is all that the pages' states need.
import { ref } from "vue";

export async function installSignInSdk() {}

export function useSignInSdk() {
  const state = window.__signIn ?? {};
  const loaded = state.loaded === true;
  const resource = {
    create: async () => resource,
    prepareEmailAddressVerification: async () => resource,
    attemptFirstFactor: async () => ({ status: "needs_first_factor" }),
    attemptEmailAddressVerification: async () => ({ status: "missing_requirements" }),
  };
  return {
    loaded: ref(loaded),
    signedIn: ref(state.signedIn === true),
    primaryEmail: ref(state.email ?? ""),
    getToken: async () => null,
    signIn: ref(loaded ? resource : null),
    signUp: ref(loaded ? resource : null),
    setActive: ref(loaded ? async () => {} : null),
    signOut: async () => {},
  };
}
