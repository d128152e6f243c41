// A text block's direction, from its first letter as the bidi algorithm decides a paragraph's; the
// page's own labels around it never decide it.
const RTL_LETTER = /[\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Adlam}]/u;
const LETTER = /\p{L}/u;

/** The direction of a text held as the blocks of textBlocks.js, none of which is joined to read it. */
export function blocksDirection(blocks) {
  for (const block of blocks) {
    const first = LETTER.exec(block);
    if (first) return RTL_LETTER.test(first[0]) ? "rtl" : "ltr";
  }
  return "ltr";
}

export function textDirection(text) {
  return blocksDirection([text ?? ""]);
}
