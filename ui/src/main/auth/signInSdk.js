// The sign-in service's SDK as the main page uses it. Its browser script is bundled
// with the pages (the build without remotely hosted code), so nothing is fetched from a CDN.
//
// Requests of the service's Frontend API that the pages rely on (native mode adds
// `_is_native=1` to each, sends the client token as `authorization` and stores the one
// that comes back):
//   GET  /v1/environment, GET /v1/client                      loading the SDK
//   POST /v1/client/sign_ins                                   identifier + strategy email_code
//   POST /v1/client/sign_ins/{id}/attempt_first_factor         the e-mailed code
//   POST /v1/client/sign_ups                                   email_address
//   POST /v1/client/sign_ups/{id}/prepare_verification         strategy email_code
//   POST /v1/client/sign_ups/{id}/attempt_verification         the e-mailed code
//   POST /v1/client/sessions/{id}/touch                        activating the new session
//   POST /v1/client/sessions/{id}/tokens                       a fresh session token
//   DELETE of the client's sessions                            sign-out
import { Clerk } from "@clerk/clerk-js/no-rhc";
import { clerkPlugin, useAuth, useClerk, useSignIn, useSignUp, useUser } from "@clerk/vue";
import { computed } from "vue";
import { createClientTokenStore } from "./clientTokenStore.js";
import { installNativeRequestHooks } from "./nativeRequests.js";
import { isNativeKey } from "./signInConfig.js";

// The page lives as long as the application: the SDK must never move it elsewhere.
const stayOnPage = () => {};

// The pages draw their own sign-in forms, so the SDK's prebuilt components are not
// bundled; the SDK is told so instead of being left to fetch them.
class NoPrebuiltComponents {
  ensureMounted() {
    return Promise.reject(new Error("the sign-in SDK's prebuilt components are not part of this application"));
  }
}

async function createBrowserClient(publishableKey) {
  if (!publishableKey) return null;
  let clerk;
  try {
    clerk = new Clerk(publishableKey);
  } catch (err) {
    console.error("the sign-in SDK refused its publishable key:", err);
    return null;
  }
  if (isNativeKey(publishableKey)) {
    const store = createClientTokenStore();
    await store.load();
    installNativeRequestHooks(clerk, store);
  }
  return clerk;
}

/**
 * Installs the SDK on `app`. With an empty key the SDK stays unloaded, and the pages show
 * their loading and failure states.
 */
export async function installSignInSdk(app, key) {
  const clerk = await createBrowserClient(key);
  const publishableKey = clerk ? key : "";
  const native = clerk !== null && isNativeKey(key);
  // The plugin takes an SDK already on the page instead of loading one.
  if (clerk) window.Clerk = clerk;
  app.use(clerkPlugin, {
    publishableKey,
    standardBrowser: !native,
    telemetry: false,
    ui: { ClerkUI: NoPrebuiltComponents },
    routerPush: stayOnPage,
    routerReplace: stayOnPage,
  });
}

/**
 * The parts of the SDK that the pages use, in one place so that tests can stand in for it.
 */
export function useSignInSdk() {
  const auth = useAuth();
  const { user } = useUser();
  const signInPart = useSignIn();
  const signUpPart = useSignUp();
  const clerk = useClerk();

  return {
    loaded: computed(() => auth.isLoaded.value === true),
    signedIn: computed(() => auth.isSignedIn.value === true),
    primaryEmail: computed(() => user.value?.primaryEmailAddress?.emailAddress ?? ""),
    getToken: (options) => auth.getToken.value(options),
    signIn: computed(() => (signInPart.isLoaded.value ? signInPart.signIn.value : null)),
    signUp: computed(() => (signUpPart.isLoaded.value ? signUpPart.signUp.value : null)),
    setActive: computed(() => clerk.value?.setActive ?? null),
    // The SDK's own sign-out waits for it to load; one that never loaded holds no session.
    signOut: () => (auth.isLoaded.value ? auth.signOut.value(stayOnPage) : Promise.resolve()),
  };
}
