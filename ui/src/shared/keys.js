import { platformOs } from "../shell/index.js";

/**
 * The text of one key cap for a chord. macOS glyphs ("⌘⇧R") stand side by
 * side; the word caps of other platforms ("Ctrl", "Shift", "R") are joined with "+".
 */
export function chordText(keys, os = platformOs()) {
  return keys.join(os === "macos" ? "" : "+");
}

/** The primary modifier's cap on this platform. */
export function primaryKeyCap(os = platformOs()) {
  return os === "macos" ? "⌘" : "Ctrl";
}

/** The key caps of the launcher chord on this platform. */
export function launcherKeys(os = platformOs()) {
  return os === "macos" ? ["⌘", "⇧", "U"] : ["Ctrl", "Shift", "U"];
}
