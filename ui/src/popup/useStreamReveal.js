import { nextTick, onUnmounted, ref, watch } from "vue";
import { advanceReveal } from "./reveal.js";

const REVEAL_INTERVAL_MS = 30;
// A user this far or further from the bottom has scrolled up to read: the view stops following.
const SCROLLED_UP_THRESHOLD_PX = 40;

/**
 * Reveals the streamed text a few words at a time and keeps the scrolling `content` element at its
 * bottom while the user has not scrolled up. `fullText` returns the text to reveal so far, the empty
 * text when there is none.
 *
 * The steps fall every 30 ms from the start, but only while the revealed text is behind: the page
 * lives hidden for the life of the application, and a timer with nothing to reveal would wake it
 * for nothing. Text that grows wakes the reveal at the next step's time.
 */
export function useStreamReveal(fullText) {
  const revealedText = ref("");
  const content = ref(null);
  let userScrolledUp = false;
  let timer = null;
  const origin = Date.now();

  const behind = () => revealedText.value.length < fullText().length;

  function step() {
    timer = null;
    if (!behind()) return;
    const full = fullText();
    revealedText.value = full.slice(0, advanceReveal(full, revealedText.value.length));
    followSoon();
    if (behind()) scheduleStep();
  }

  function scheduleStep() {
    const sinceOrigin = Date.now() - origin;
    timer = setTimeout(step, REVEAL_INTERVAL_MS - (sinceOrigin % REVEAL_INTERVAL_MS));
  }

  function stop() {
    clearTimeout(timer);
    timer = null;
  }

  /** Scrolls to the bottom once Vue has rendered the latest text. */
  async function followSoon() {
    await nextTick();
    if (userScrolledUp || !content.value) return;
    content.value.scrollTop = content.value.scrollHeight;
  }

  function onScroll() {
    const el = content.value;
    userScrolledUp = el.scrollHeight - el.scrollTop - el.clientHeight >= SCROLLED_UP_THRESHOLD_PX;
  }

  function reset() {
    stop();
    revealedText.value = "";
    userScrolledUp = false;
  }

  onUnmounted(stop);
  watch(
    () => fullText().length,
    () => {
      if (!behind()) stop();
      else if (timer === null) scheduleStep();
    },
  );

  return { revealedText, content, onScroll, followSoon, reset };
}
