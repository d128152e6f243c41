// Hover for the popup and picker. Their windows never take focus, so the
// pointer's own hover state is unreliable there: the core reports the pointer
// with `pointer:move`, and the document's mouse moves are taken as well.
import { onMounted, onUnmounted, ref } from "vue";
import { listen } from "../shell/index.js";

function hoverKeyAt(x, y) {
  const element = document.elementFromPoint(x, y);
  const target = element?.closest?.("[data-hover]");
  return target ? target.getAttribute("data-hover") : null;
}

export function usePointerHover() {
  const hovered = ref(null);
  let unlisten = null;
  let active = false;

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
  });

  function reset() {
    hovered.value = null;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement) focused.blur();
  }

  return { hovered, reset };
}
