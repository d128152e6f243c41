// A Vite plugin that leaves the password-strength dictionaries out of the sign-in SDK's bundle.
//
// The bundle without remotely hosted code carries them inline (about 460 KB of word lists) for its
// prebuilt password fields, which load them on first use. The pages sign in by e-mail code and draw
// their own forms, so nothing loads them; but the main page still parses them at every start, and
// its web process keeps about 8 MiB more for it. In their place is a module that fails to load, as
// the SDK's own left-out modules do.
import { parseAst } from "vite";

const SDK_BUNDLE = /\/@clerk\/clerk-js\/dist\/clerk\.no-rhc\.mjs$/;
// The dictionary module's body begins by declaring these two exports.
const EXPORTS = /^\{\s*\w+\.r\(\w+\),\s*\w+\.d\(\w+,\s*\{\s*adjacencyGraphs:[^}]*dictionary:/;
const LEFT_OUT =
  '{var e=Error("the password-strength dictionaries are not part of this application");throw e.code="MODULE_NOT_FOUND",e}';

/** The bundle's module factories: the methods of its object literals, with their bodies' ranges. */
function* methods(node) {
  if (!node || typeof node.type !== "string") return;
  if (node.type === "Property" && node.value?.type === "FunctionExpression") yield node.value.body;
  for (const value of Object.values(node)) {
    if (Array.isArray(value)) for (const child of value) yield* methods(child);
    else if (value && typeof value === "object") yield* methods(value);
  }
}

/** `code` with the dictionary module's body replaced; it must hold exactly one such module. */
export function withoutPasswordDictionaries(code) {
  const found = [];
  for (const body of methods(parseAst(code))) {
    if (EXPORTS.test(code.slice(body.start, body.start + 200))) found.push(body);
  }
  if (found.length !== 1) {
    throw new Error(`expected one password-dictionary module in the sign-in SDK's bundle, found ${found.length}`);
  }
  const [{ start, end }] = found;
  return code.slice(0, start) + LEFT_OUT + code.slice(end);
}

export default function passwordDictionaries() {
  return {
    name: "parlune-password-dictionaries",
    apply: "build",
    transform(code, id) {
      if (!SDK_BUNDLE.test(id)) return null;
      try {
        return { code: withoutPasswordDictionaries(code), map: null };
      } catch (error) {
        this.error(error.message);
      }
    },
  };
}
