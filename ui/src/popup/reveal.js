// One word for the reveal: white space, the word itself, and at most one
// white-space character after it.
const WORD = /\s*\S*\s?/y;

/** The position reached by moving forward over up to `words` words of `text`. */
export function advanceReveal(text, from, words = 6) {
  let position = from;
  for (let i = 0; i < words && position < text.length; i++) {
    WORD.lastIndex = position;
    WORD.exec(text);
    position = WORD.lastIndex;
  }
  return position;
}
