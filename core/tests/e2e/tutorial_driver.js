// Stands in for the onboarding page's tutorial step in the end-to-end test, run in the main window's
// pages by a test build (PARLUNE_TEST_PAGE_SCRIPT). It hands the core the tutorial's texts, answers a
// chord's tutorial:pressed by opening the tutorial's picker, and writes every tutorial event it hears
// and every command that fails to the timeline, where the test waits for them.
(() => {
  const core = window.webkit.messageHandlers.parlune;
  const timeline = window.webkit.messageHandlers.parlune_trace;
  const report = (text) =>
    timeline?.postMessage(JSON.stringify({ t: performance.timeOrigin + performance.now(), text }));
  const call = async (cmd, args) => {
    const reply = JSON.parse(await core.postMessage(JSON.stringify({ cmd, args })));
    if ("err" in reply) report(`tutorial driver: ${cmd} failed: ${reply.err}`);
    return !("err" in reply);
  };

  const tutorial = {
    sample: "Parlune rewrites the sentence you select here",
    rephrase: "The tutorial plays back this canned answer word by word",
    explain: '{"kind":"passage","summary":"A canned explanation","keyPoints":[]}',
    language: "en",
  };
  let heard = 0;
  const answers = {
    "tutorial:pressed": async () => {
      report(`tutorial driver heard tutorial:pressed ${++heard}`);
      if (await call("tutorial_open_picker", {})) report("tutorial driver opened the picker");
    },
    "tutorial:picked": () => report(`tutorial driver heard tutorial:picked ${++heard}`),
    "tutorial:accepted": () => report(`tutorial driver heard tutorial:accepted ${++heard}`),
  };

  // The core delivers its events through __PARLUNE__.emit, which the page's bridge sets when it loads:
  // the driver sees each event first and passes it on to the page.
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

  Promise.all(Object.keys(answers).map((event) => call("plugin:event|listen", { event })))
    .then(() => call("set_tutorial", { tutorial }))
    .then((stored) => stored && report("tutorial driver ready"));
})();
