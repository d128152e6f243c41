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

const SPACE = /\s*/y;
const NON_SPACE = /\S*/y;
const SPACE_CHARACTER = /\s/;

/**
 * The streamed text that the reveal has not shown yet, kept as the pieces it came in. A step reads
 * only what it takes: the whole text, concatenated piece by piece, is a string that the engine
 * copies in full the first time it is read, and reading it at every step held the page up for
 * seconds while a long answer streamed.
 */
export class PendingText {
  #pieces = [];
  #front = "";
  #position = 0;

  get isEmpty() {
    return this.#position === this.#front.length && this.#pieces.length === 0;
  }

  push(piece) {
    if (piece) this.#pieces.push(piece);
  }

  clear() {
    this.#pieces = [];
    this.#front = "";
    this.#position = 0;
  }

  /**
   * Takes up to `words` words, as `advanceReveal` counts them over the pieces joined: a word that
   * runs on from one piece into the next counts once.
   */
  take(words = 6) {
    let taken = "";
    let part = "space";
    for (let count = 0; count < words; ) {
      if (this.#position === this.#front.length) {
        if (this.#pieces.length === 0) break;
        this.#front = this.#pieces.shift();
        this.#position = 0;
      }
      const from = this.#position;
      if (part === "space" && this.#skip(SPACE)) part = "word";
      if (part === "word" && this.#skip(NON_SPACE)) part = "after";
      if (part === "after" && this.#position < this.#front.length) {
        if (SPACE_CHARACTER.test(this.#front[this.#position])) this.#position += 1;
        part = "space";
        count += 1;
      }
      taken += this.#front.slice(from, this.#position);
    }
    return taken;
  }

  // Moves over what `pattern` matches in the front piece; true when it stopped before the piece's end.
  #skip(pattern) {
    pattern.lastIndex = this.#position;
    pattern.exec(this.#front);
    this.#position = pattern.lastIndex;
    return this.#position < this.#front.length;
  }
}
