// What the end-to-end tests need from inside the main page, run in the main window's pages by a test
// build (PARLUNE_TEST_PAGE_SCRIPT); it writes to the timeline.
// - Where the page's controls are, so that the tests click and type into them as a user would,
//   whatever the layout: each time the page changes, one line "controls " and a JSON object from each
//   shown control's name to its centre in the page, whether it is enabled and whether it has the
//   focus. A control is named by its data-action, a field without one "input:" and its name (a text
//   area "textarea"); the first word of the onboarding tutorial's sample is "sample-word", where a
//   double click selects it.
// - The length of the page's selection, whenever it changes: one line "selected <n>".
// - Whether the page's Content-Security-Policy holds: once the page has loaded, a script from an
//   origin that the policy does not name is put into the page, as an injection would; each refusal
//   is written as "refused <address> by <directive>". (Nothing answers at that address, so without
//   the policy the script would fail to load, unreported.)
(() => {
  const timeline = window.webkit.messageHandlers.parlune_trace;
  const write = (text) => timeline?.postMessage(JSON.stringify({ t: performance.timeOrigin + performance.now(), text }));

  document.addEventListener("securitypolicyviolation", (e) => write(`refused ${e.blockedURI} by ${e.effectiveDirective}`));
  window.addEventListener("load", () => {
    const injected = document.createElement("script");
    injected.src = "https://127.0.0.1:9/injected.js";
    document.head.append(injected);
  });

  const firstWordBox = () => {
    const text = document.querySelector("[data-tutorial-sample]")?.firstChild;
    if (!text || text.nodeType !== Node.TEXT_NODE) return null;
    const range = document.createRange();
    range.setStart(text, 0);
    range.setEnd(text, Math.max(1, text.data.indexOf(" ")));
    return range.getBoundingClientRect();
  };
  const centre = (box, enabled, focused) => ({
    x: Math.round(box.left + box.width / 2),
    y: Math.round(box.top + box.height / 2),
    enabled,
    focused,
  });

  let last = "";
  let queued = false;
  const report = () => {
    queued = false;
    const controls = {};
    for (const control of document.querySelectorAll("input, button, textarea")) {
      const box = control.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      const field = control.tagName === "INPUT" ? `input:${control.name}` : control.tagName === "TEXTAREA" ? "textarea" : "";
      const name = control.dataset.action ?? field;
      if (!name) continue;
      controls[name] = centre(box, !control.disabled, document.activeElement === control);
    }
    const word = firstWordBox();
    if (word) controls["sample-word"] = centre(word, true, false);
    const text = `controls ${JSON.stringify(controls)}`;
    if (text === last) return;
    last = text;
    write(text);
  };
  const changed = () => {
    if (!queued) {
      queued = true;
      requestAnimationFrame(report);
    }
  };
  new MutationObserver(changed).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  document.addEventListener("focusin", changed);
  document.addEventListener("focusout", changed);
  // Layout also moves without a mutation (transitions, fonts coming in): look again every 100 ms.
  setInterval(changed, 100);

  let selected = -1;
  document.addEventListener("selectionchange", () => {
    const length = document.getSelection()?.toString().length ?? 0;
    if (length === selected) return;
    selected = length;
    write(`selected ${length}`);
  });
})();
