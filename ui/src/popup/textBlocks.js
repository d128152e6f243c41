// A long text shown as blocks of whole lines, each of which the page fills only once it comes near
// the view: laying out a text of megabytes at once holds the page up for seconds, and the popup shows
// only a few lines of it at a time.
export const BLOCK_CHARACTERS = 32 * 1024;

/**
 * A text cut after a line break at or past every BLOCK_CHARACTERS characters, so that no line is
 * split between blocks; a text without such a break is one block. It is built from the pieces of the
 * text as they come and never joins them into one string: the engine copies a string of many pieces
 * in full the first time it is read, and for an answer of megabytes that copy held the page up.
 */
export class TextBlocks {
  #closed = [];
  // The last block, still open: it holds no line break at or past BLOCK_CHARACTERS - 1.
  #open = "";

  push(piece) {
    for (let rest = piece; rest; ) {
      const newline = rest.indexOf("\n", Math.max(0, BLOCK_CHARACTERS - 1 - this.#open.length));
      if (newline === -1) {
        this.#open += rest;
        return;
      }
      this.#closed.push(this.#open + rest.slice(0, newline + 1));
      this.#open = "";
      rest = rest.slice(newline + 1);
    }
  }

  clear() {
    this.#closed = [];
    this.#open = "";
  }

  /** The blocks joined are the pieces pushed; the empty text is one empty block. */
  get blocks() {
    return this.#open || this.#closed.length === 0 ? [...this.#closed, this.#open] : [...this.#closed];
  }
}

export function textBlocks(text) {
  const blocks = new TextBlocks();
  blocks.push(text);
  return blocks.blocks;
}
