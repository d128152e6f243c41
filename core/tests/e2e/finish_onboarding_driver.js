// Stands in for the onboarding page's last step in the end-to-end test, run in the main window's pages
// by a test build (PARLUNE_TEST_PAGE_SCRIPT): once the page runs, it finishes onboarding and writes the
// answer to the timeline.
(() => {
  const core = window.webkit.messageHandlers.parlune;
  const timeline = window.webkit.messageHandlers.parlune_trace;
  const report = (text) =>
    timeline?.postMessage(JSON.stringify({ t: performance.timeOrigin + performance.now(), text }));
  core.postMessage(JSON.stringify({ cmd: "finish_onboarding", args: {} })).then((reply) => {
    report(`finish driver: finish_onboarding answered ${reply}`);
  });
})();
