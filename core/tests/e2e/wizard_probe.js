// Reports to the main window's timeline where the onboarding wizard's controls are, so that the
// end-to-end test can point at them as a user would: run in the main window's pages by a test build
// (PARLUNE_TEST_PAGE_SCRIPT). One line "probe <name>=<x>,<y> ..." in page coordinates whenever it
// changes: each button by its data-action, "word" at the first word of the tutorial's sample, and
// "selected=<n>" for the length of the page's selection.
(() => {
  const timeline = window.webkit.messageHandlers.parlune_trace;
  const centre = (rect) => `${Math.round(rect.left + rect.width / 2)},${Math.round(rect.top + rect.height / 2)}`;
  const firstWord = (element) => {
    const text = element.firstChild;
    if (!text || text.nodeType !== Node.TEXT_NODE) return null;
    const range = document.createRange();
    range.setStart(text, 0);
    range.setEnd(text, Math.max(1, text.data.indexOf(" ")));
    return range.getBoundingClientRect();
  };
  let last = "";
  const report = () => {
    const parts = [...document.querySelectorAll("button[data-action]")].map(
      (button) => `${button.dataset.action}=${centre(button.getBoundingClientRect())}`,
    );
    const sample = document.querySelector("[data-tutorial-sample]");
    const word = sample && firstWord(sample);
    if (word) parts.push(`word=${centre(word)}`);
    parts.push(`selected=${document.getSelection()?.toString().length ?? 0}`);
    const text = `probe ${parts.join(" ")}`;
    if (text === last) return;
    last = text;
    timeline?.postMessage(JSON.stringify({ t: performance.timeOrigin + performance.now(), text }));
  };
  setInterval(report, 100);
})();
