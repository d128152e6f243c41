// The HTML flavour of a copied text: a rich-text editor that pastes it shows the text as it is,
// never as markup, with its line breaks.
const ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function htmlOfText(text) {
  return text.replace(/[&<>"']/g, (c) => ENTITIES[c]).replace(/\r\n|\r|\n/g, "<br>");
}
