import { computed } from "vue";
import { useAuth } from "@clerk/vue";

/** The sign-in SDK's loaded and signed-in flags, as plain booleans. */
export function useSignInFlags() {
  const { isLoaded, isSignedIn } = useAuth();
  return {
    loaded: computed(() => isLoaded.value === true),
    signedIn: computed(() => isSignedIn.value === true),
  };
}
