// What a test that selects text in the main page needs to see, run by a test build in the main
// window's pages (PARLUNE_TEST_PAGE_SCRIPT); it writes to the timeline. The page takes clicks and
// keys through queues of their own, so a click can reach it after keys typed later: "pointer up"
// tells the test that a click has landed, and "selected <length>" what each change of the
// selection left selected.
(() => {
  const timeline = window.webkit.messageHandlers.parlune_trace;
  const write = (text) => timeline?.postMessage(JSON.stringify({ t: performance.timeOrigin + performance.now(), text }));
  document.addEventListener("mouseup", () => write("pointer up"), true);
  document.addEventListener("selectionchange", () => write(`selected ${String(document.getSelection()).length}`));
})();
