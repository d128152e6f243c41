// A small stand-in for the sign-in SDK behind useSignInSdk(): flags the test sets,
// resources whose calls the test scripts, and the session token it hands out.
import { ref } from "vue";
import { vi } from "vitest";

/** A service error as the SDK raises it: entries with codes, the HTTP status, maybe a trace id. */
export function serviceError(codes, status = 422, clerkTraceId = undefined) {
  return Object.assign(new Error("service error"), {
    errors: codes.map((code) => ({ code })),
    status,
    clerkTraceId,
  });
}

export function createFakeSdk({ loaded = true, signedIn = false, email = "" } = {}) {
  const state = {
    loaded: ref(loaded),
    signedIn: ref(signedIn),
    primaryEmail: ref(email),
    token: "session-token-1",
  };
  const signUp = {
    create: vi.fn(async () => signUp),
    prepareEmailAddressVerification: vi.fn(async () => signUp),
    attemptEmailAddressVerification: vi.fn(async () => ({ status: "complete", createdSessionId: "sess_up" })),
  };
  const signIn = {
    create: vi.fn(async () => signIn),
    attemptFirstFactor: vi.fn(async () => ({ status: "complete", createdSessionId: "sess_in" })),
  };
  const setActive = vi.fn(async () => {
    state.signedIn.value = true;
  });
  const sdk = {
    loaded: state.loaded,
    signedIn: state.signedIn,
    primaryEmail: state.primaryEmail,
    getToken: vi.fn(async () => (state.signedIn.value ? state.token : null)),
    signIn: ref(signIn),
    signUp: ref(signUp),
    setActive: ref(setActive),
    signOut: vi.fn(async () => {
      state.signedIn.value = false;
    }),
  };
  return { state, sdk, signIn, signUp, setActive };
}
