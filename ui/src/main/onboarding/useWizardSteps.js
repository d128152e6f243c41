import { ref } from "vue";
import { readAccessibilityGranted, readShortcutRegistered } from "../systemState.js";

/** The steps shown as progress dots, in order; "shortcut_conflict" stands outside them. */
export const PROGRESS_STEPS = ["welcome", "accessibility", "shortcut", "ready"];

const LEAVE_WHEN_UNTRUSTED = ["shortcut", "ready", "shortcut_conflict"];

/**
 * The wizard's step and its reading of the system: the permission and the
 * launcher chord, checked again and again, move the step by themselves.
 */
export function useWizardSteps() {
  const step = ref("welcome");
  const granted = ref(false);
  const registered = ref(true);
  const captureFailed = ref(false);
  const tutorialPressed = ref(false);
  // A failed capture is said on the panel where it happened, until the step changes.
  const captureNotice = ref(false);

  function goTo(next) {
    if (next === step.value) return;
    // A press counts only for the visit of the tutorial it was made in.
    if (next === "shortcut") tutorialPressed.value = false;
    captureNotice.value = false;
    step.value = next;
  }

  // Overlapping checks each write their answers as they come; the last one decides.
  async function check() {
    granted.value = await readAccessibilityGranted();
    registered.value = await readShortcutRegistered();
    if (!registered.value) {
      goTo("shortcut_conflict");
    } else if (!granted.value) {
      if (LEAVE_WHEN_UNTRUSTED.includes(step.value)) goTo("accessibility");
    } else {
      captureFailed.value = false;
      if (step.value === "accessibility" || step.value === "shortcut_conflict") goTo("shortcut");
    }
  }

  // The user stays where they are: without the permission the check leads to it by itself, and
  // with it a user who finished the tutorial is not sent back to do it again.
  function captureFailedReported() {
    captureFailed.value = true;
    captureNotice.value = true;
    return check();
  }

  function getStarted() {
    goTo(granted.value ? "shortcut" : "accessibility");
  }

  function continueToReady() {
    if (tutorialPressed.value) goTo("ready");
  }

  return {
    step,
    granted,
    registered,
    captureFailed,
    tutorialPressed,
    captureNotice,
    goTo,
    check,
    captureFailedReported,
    getStarted,
    continueToReady,
  };
}
