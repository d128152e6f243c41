// Stands in for the sign-in SDK: the screenshot script sets window.__signIn before the page loads.
import { ref } from "vue";

export function useSignInSdk() {
  const state = window.__signIn ?? {};
  return {
    loaded: ref(state.loaded === true),
    signedIn: ref(state.signedIn === true),
    primaryEmail: ref(state.email ?? ""),
    getToken: async () => null,
    signIn: ref(null),
    signUp: ref(null),
    setActive: ref(null),
    signOut: async () => {},
  };
}
