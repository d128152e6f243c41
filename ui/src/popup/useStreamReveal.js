import { nextTick, onMounted, onUnmounted, ref } from "vue";
import { advanceReveal } from "./reveal.js";

const REVEAL_INTERVAL_MS = 30;
// A user this far or further from the bottom has scrolled up to read: the view stops following.
const SCROLLED_UP_THRESHOLD_PX = 40;

/**
 * Reveals the streamed text a few words at a time and keeps the scrolling `content` element at its
 * bottom while the user has not scrolled up. `fullText` returns the text received so far.
 */
export function useStreamReveal(fullText) {
  const revealedText = ref("");
  const content = ref(null);
  let userScrolledUp = false;
  let timer = null;

  function step() {
    const full = fullText();
    if (revealedText.value.length >= full.length) return;
    revealedText.value = full.slice(0, advanceReveal(full, revealedText.value.length));
    followSoon();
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
    revealedText.value = "";
    userScrolledUp = false;
  }

  onMounted(() => {
    timer = setInterval(step, REVEAL_INTERVAL_MS);
  });
  onUnmounted(() => clearInterval(timer));

  return { revealedText, content, onScroll, followSoon, reset };
}
