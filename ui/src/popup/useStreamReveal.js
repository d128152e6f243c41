import { nextTick, onUnmounted, ref, watch } from "vue";
import { PendingText } from "./reveal.js";

const REVEAL_INTERVAL_MS = 30;
// A user this far or further from the bottom has scrolled up to read: the view stops following.
const SCROLLED_UP_THRESHOLD_PX = 40;

/**
 * Reveals the streamed text a few words at a time and keeps the scrolling `content` element at its
 * bottom while the user has not scrolled up. `append` gives it each piece of the stream as it comes;
 * `streaming` says whether the stream is shown, and when it is not, the reveal stops and forgets
 * what it had not shown.
 *
 * The steps fall every 30 ms from the start, but only while the revealed text is behind: the page
 * lives hidden for the life of the application, and a timer with nothing to reveal would wake it
 * for nothing. Text that comes wakes the reveal at the next step's time.
 */
export function useStreamReveal(streaming) {
  const revealedText = ref("");
  const content = ref(null);
  const pending = new PendingText();
  let userScrolledUp = false;
  let timer = null;
  const origin = Date.now();

  function append(piece) {
    pending.push(piece);
    if (timer === null && !pending.isEmpty && streaming()) scheduleStep();
  }

  function step() {
    timer = null;
    revealedText.value += pending.take();
    followSoon();
    if (!pending.isEmpty) scheduleStep();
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
    pending.clear();
    revealedText.value = "";
    userScrolledUp = false;
  }

  onUnmounted(stop);
  watch(streaming, (shown) => {
    if (shown) return;
    stop();
    pending.clear();
  });

  return { revealedText, content, append, onScroll, followSoon, reset };
}
