// A long text shown as blocks of whole lines, each of which the engine may leave unlaid-out while it
// is off screen (content-visibility: auto): laying out a text of megabytes at once holds the page up
// for seconds, and the popup shows only a few lines of it at a time.
export const BLOCK_CHARACTERS = 32 * 1024;

/**
 * `text` cut after a line break at or past every BLOCK_CHARACTERS characters, so that no line is
 * split between blocks; a text without such a break is one block. The blocks joined are `text`.
 */
export function textBlocks(text) {
  if (text.length <= BLOCK_CHARACTERS) return [text];
  const blocks = [];
  let start = 0;
  while (text.length - start > BLOCK_CHARACTERS) {
    const newline = text.indexOf("\n", start + BLOCK_CHARACTERS - 1);
    if (newline === -1) break;
    blocks.push(text.slice(start, newline + 1));
    start = newline + 1;
  }
  if (start < text.length) blocks.push(text.slice(start));
  return blocks;
}
