// Stands in for the main page's sign-in in the end-to-end test against the local test backend, run in
// the main window's pages by a test build (PARLUNE_TEST_PAGE_SCRIPT). It speaks the real bridge: once
// the page starts, and at each refresh request, the core receives the current token; each forced
// refresh is answered with the next one ("e2e-token-0", "e2e-token-1", ...). Each token handed over is
// written to the timeline, where the test waits for it.
(() => {
  const core = window.webkit.messageHandlers.parlune;
  const timeline = window.webkit.messageHandlers.parlune_trace;
  let issued = 0;
  const token = () => `e2e-token-${issued}`;
  const report = (text) =>
    timeline?.postMessage(JSON.stringify({ t: performance.timeOrigin + performance.now(), text }));
  // Calls a command; a failure is reported to the timeline, so that the test can say why it waited.
  const call = async (cmd, args) => {
    const reply = JSON.parse(await core.postMessage(JSON.stringify({ cmd, args })));
    if ("err" in reply) report(`sign-in stand-in: ${cmd} failed: ${reply.err}`);
    return !("err" in reply);
  };

  const push = async () => {
    if (await call("refresh_auth_token", { token: token() })) report(`sign-in stand-in handed ${token()}`);
  };
  const answers = {
    "auth:refresh-request": push,
    "auth:force-refresh": async (payload) => {
      issued += 1;
      const args = { requestId: payload.requestId, token: token() };
      if (await call("resolve_force_refresh", args))
        report(`sign-in stand-in handed ${token()} for refresh ${payload.requestId}`);
    },
  };

  // The core delivers its events through __PARLUNE__.emit, which the page's bridge sets when it loads:
  // the stand-in sees each event first and passes it on to the page.
  let pageEmit = null;
  Object.defineProperty(window.__PARLUNE__, "emit", {
    configurable: true,
    enumerable: true,
    get: () => (name, payload) => {
      answers[name]?.(payload);
      pageEmit?.(name, payload);
    },
    set: (emit) => {
      pageEmit = emit;
    },
  });

  Promise.all(Object.keys(answers).map((event) => call("plugin:event|listen", { event }))).then(push);
})();
