// A text block's direction, from its first letter as the bidi algorithm decides a paragraph's; the
// page's own labels around it never decide it.
const RTL_LETTER = /[\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Adlam}]/u;
const LETTER = /\p{L}/u;

export function textDirection(text) {
  const first = LETTER.exec(text ?? "");
  return first && RTL_LETTER.test(first[0]) ? "rtl" : "ltr";
}
