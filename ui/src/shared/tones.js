// The tones that a rephrase can be given.
export const TONES = ["shorter", "polite", "firmer", "friendlier"];

export function isTone(value) {
  return TONES.includes(value);
}
