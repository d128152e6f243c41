// The rotating line under the loading spinner.

/** A shuffled copy (Fisher-Yates). */
export function shuffle(lines, random = Math.random) {
  const copy = [...lines];
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

function reshuffle(lines, lastShown, random) {
  // With a single distinct line there is nothing else to show next.
  const canAvoidRepeat = new Set(lines).size > 1;
  let order = shuffle(lines, random);
  while (canAvoidRepeat && order[0] === lastShown) order = shuffle(lines, random);
  return order;
}

/**
 * Shows the lines in a shuffled order, one every `intervalMs`; each pass
 * after the first starts with a line other than the one just shown.
 * Returns a function that stops the rotation.
 */
export function startRotation(lines, show, { intervalMs = 2400, random = Math.random } = {}) {
  if (lines.length === 0) {
    show("");
    return () => {};
  }
  let order = shuffle(lines, random);
  let index = 0;
  show(order[0]);
  const timer = setInterval(() => {
    index += 1;
    if (index >= order.length) {
      order = reshuffle(lines, order[order.length - 1], random);
      index = 0;
    }
    show(order[index]);
  }, intervalMs);
  return () => clearInterval(timer);
}
