// Hover for the popup and picker. Their windows never take focus, so the
// pointer's own hover state is unreliable there: the core reports the pointer
// with `pointer:move`, and the document's mouse moves are taken as well.
import { onMounted, onUnmounted, ref } from "vue";
import { listen } from "../shell/index.js";

// While on the document, hovered looks change without their fade (common.css).
const INSTANT_CLASS = "is-hover-reset";

function hoverKeyAt(x, y) {
  const element = document.elementFromPoint(x, y);
  const target = element?.closest?.("[data-hover]");
  return target ? target.getAttribute("data-hover") : null;
}

export function usePointerHover() {
  const hovered = ref(null);
  let unlisten = null;
  let active = false;
  let instantFrame = 0;

  const endInstant = () => {
    instantFrame = 0;
    document.documentElement.classList.remove(INSTANT_CLASS);
  };

  const onMouseMove = (e) => {
    hovered.value = hoverKeyAt(e.clientX, e.clientY);
  };
  const onMouseLeave = () => {
    hovered.value = null;
  };
  const onPointerMove = ({ payload }) => {
    hovered.value = payload ? hoverKeyAt(payload.x, payload.y) : null;
  };

  onMounted(() => {
    active = true;
    document.addEventListener("mousemove", onMouseMove);
    document.documentElement.addEventListener("mouseleave", onMouseLeave);
    listen("pointer:move", onPointerMove).then(
      (stop) => (active ? (unlisten = stop) : stop()),
      (err) => console.error("listen pointer:move failed:", err),
    );
  });

  onUnmounted(() => {
    active = false;
    document.removeEventListener("mousemove", onMouseMove);
    document.documentElement.removeEventListener("mouseleave", onMouseLeave);
    unlisten?.();
    unlisten = null;
    cancelAnimationFrame(instantFrame);
    endInstant();
  });

  /** Clears the hover and the focus left from the last showing, without a fade. */
  function reset() {
    hovered.value = null;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement) focused.blur();
    document.documentElement.classList.add(INSTANT_CLASS);
    // Kept for two frames: the first paints the page without the hover, the second may fade again.
    cancelAnimationFrame(instantFrame);
    instantFrame = requestAnimationFrame(() => {
      instantFrame = requestAnimationFrame(endInstant);
    });
  }

  return { hovered, reset };
}
