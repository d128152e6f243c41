// What the main window reads of the system again and again: the accessibility permission (on X11,
// an X display with XTest) and whether the launcher chord is registered.
import { invoke, isAccessibilityTrusted } from "../shell/index.js";
import { withinTime } from "../shared/timeLimit.js";

// Both are quick queries; one that never answers must not hold the next reading back for ever.
const QUERY_TIME_LIMIT_MS = 5000;

/** Whether the permission is granted: false when the check fails or does not answer. */
export function readAccessibilityGranted() {
  return withinTime(isAccessibilityTrusted(), QUERY_TIME_LIMIT_MS, "plugin:accessibility|check").then(
    (answer) => answer === true,
    () => false,
  );
}

/** Whether the launcher chord is registered: true when the query fails or does not answer. */
export function readShortcutRegistered() {
  return withinTime(invoke("shortcut_registered"), QUERY_TIME_LIMIT_MS, "shortcut_registered").then(
    (answer) => answer !== false,
    () => true,
  );
}
