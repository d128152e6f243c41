// Native mode: the service identifies this client by a token in the `authorization`
// header instead of a cookie. The token arrives in the header of the service's responses.

// The requests with which the SDK loads, and the answers with which the service refuses a
// client token it cannot take (too large for its headers, or not one it knows).
const LOADING_PATHS = ["/v1/environment", "/v1/client"];
const REFUSED = new Set([400, 401, 431]);

function refusedToken(request, response) {
  const path = request.url?.pathname ?? "";
  return REFUSED.has(response?.status) && LOADING_PATHS.some((loading) => path.endsWith(loading));
}

/**
 * Installs the two request hooks on the SDK's browser client (`clerk`), reading and
 * storing the client token through `store` (see clientTokenStore.js). A token that the
 * service refuses is dropped; `restart` starts the page afresh when the SDK could not load
 * with it, since the SDK loads only once.
 */
export function installNativeRequestHooks(clerk, store, restart = () => window.location.reload()) {
  const carried = new WeakSet();
  clerk.__internal_onBeforeRequest((request) => {
    request.credentials = "omit";
    request.url?.searchParams.append("_is_native", "1");
    const token = store.current();
    if (token) {
      request.headers.set("authorization", token);
      carried.add(request);
    }
  });
  clerk.__internal_onAfterResponse(async (request, response) => {
    if (carried.has(request) && refusedToken(request, response)) {
      console.warn(`the sign-in service refused the stored client token (status ${response.status}); it is dropped`);
      // Only once the store has let it go, so that the fresh start cannot meet it again.
      if ((await store.drop()) && !clerk.loaded) restart();
      return;
    }
    const token = response?.headers?.get("authorization");
    if (token) await store.save(token);
  });
}
