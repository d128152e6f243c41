import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { withoutPasswordDictionaries } from "../scripts/passwordDictionaries.mjs";

// A module table in the shape of the SDK's bundle: the factories are methods of one object literal.
const DICTIONARIES = 't.r(a),t.d(a,{adjacencyGraphs:()=>i,dictionary:()=>r});let r={diceware:"abacus,abdomen"},i={qwerty:{}}';
const bundle = (...bodies) =>
  `var m={${bodies.map((body, i) => `${10 + i}(e,a,t){${body}}`).join(",")}};export{m};`;
const run = (code) => new Function(code.replace("export{m};", "return m;"))();

describe("withoutPasswordDictionaries", () => {
  it("leaves the dictionaries out and every other module as it was", () => {
    const other = 't.d(a,{zxcvbn:()=>"core"})';
    const code = withoutPasswordDictionaries(bundle(other, DICTIONARIES, other));
    expect(code).not.toContain("diceware");
    expect(code.split(other)).toHaveLength(3);
    const modules = run(code);
    expect(() => modules[11]({}, {}, {})).toThrow(expect.objectContaining({ code: "MODULE_NOT_FOUND" }));
  });

  it.each([
    ["no dictionary module", bundle('t.d(a,{zxcvbn:()=>"core"})'), "found 0"],
    ["two of them", bundle(DICTIONARIES, DICTIONARIES), "found 2"],
  ])("refuses a bundle with %s", (_, code, message) => {
    expect(() => withoutPasswordDictionaries(code)).toThrow(message);
  });

  it("finds the dictionaries in the SDK's bundle that the pages are built with", () => {
    const code = readFileSync(resolve(import.meta.dirname, "../node_modules/@clerk/clerk-js/dist/clerk.no-rhc.mjs"), "utf8");
    const trimmed = withoutPasswordDictionaries(code);
    expect(trimmed.includes("abacus,abdomen")).toBe(false);
    expect(code.length - trimmed.length).toBeGreaterThan(400_000);
  });
});
