// Native mode: the service identifies this client by a token in the `authorization`
// header instead of a cookie. The token arrives in the header of the service's responses.

/**
 * Installs the two request hooks on the SDK's browser client (`clerk`), reading and
 * storing the client token through `store` (see clientTokenStore.js).
 */
export function installNativeRequestHooks(clerk, store) {
  clerk.__internal_onBeforeRequest((request) => {
    request.credentials = "omit";
    request.url?.searchParams.append("_is_native", "1");
    const token = store.current();
    if (token) request.headers.set("authorization", token);
  });
  clerk.__internal_onAfterResponse(async (_request, response) => {
    const token = response?.headers?.get("authorization");
    if (token) await store.save(token);
  });
}
