// A Vite plugin: `import texts from "virtual:page-texts/<page>"` gives that page's texts in every
// locale, as PAGE_TEXTS lists them, compiled to vue-i18n's message form at build time. The pages then
// run without the message compiler, and each carries only its own texts.
import { readdir, stat } from "node:fs/promises";
import { basename, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { baseCompile } from "@intlify/message-compiler";
import { PAGE_TEXTS } from "../src/i18n/pageTexts.js";

const PREFIX = "virtual:page-texts/";
const LOCALES_DIR = resolve(import.meta.dirname, "../src/i18n/locales");

/** The part of `tree` under the dotted `paths`, each of which must be there. */
export function pickTexts(tree, paths) {
  const picked = {};
  for (const path of paths) {
    const keys = path.split(".");
    let from = tree;
    let to = picked;
    keys.forEach((key, i) => {
      if (from === null || typeof from !== "object" || !Object.hasOwn(from, key)) {
        throw new Error(`no texts at ${path}`);
      }
      from = from[key];
      if (i < keys.length - 1) to = to[key] ??= {};
      else to[key] = from;
    });
  }
  return picked;
}

/** Every text of `tree` compiled to a message; a text that does not parse is an error. */
export function compileTexts(tree, path = "") {
  if (typeof tree === "string") {
    const { ast } = baseCompile(tree, {
      jit: true,
      minify: true,
      location: false,
      onError: (error) => {
        throw new Error(`the text at ${path} does not compile: ${error.message}`);
      },
    });
    return ast;
  }
  if (Array.isArray(tree)) return tree.map((text, i) => compileTexts(text, `${path}[${i}]`));
  return Object.fromEntries(
    Object.entries(tree).map(([key, value]) => [key, compileTexts(value, path ? `${path}.${key}` : key)]),
  );
}

/** The catalogs by locale, read afresh when a file changed. */
async function readCatalogs(watch) {
  const catalogs = {};
  for (const file of (await readdir(LOCALES_DIR)).filter((f) => f.endsWith(".js")).sort()) {
    const path = resolve(LOCALES_DIR, file);
    watch(path);
    const { mtimeMs } = await stat(path);
    catalogs[basename(file, ".js")] = (await import(`${pathToFileURL(path)}?mtime=${mtimeMs}`)).default;
  }
  return catalogs;
}

export default function pageTexts() {
  return {
    name: "parlune-page-texts",
    resolveId(id) {
      return id.startsWith(PREFIX) ? `\0${id}` : null;
    },
    async load(id) {
      if (!id.startsWith(`\0${PREFIX}`)) return null;
      const page = id.slice(PREFIX.length + 1);
      if (!Object.hasOwn(PAGE_TEXTS, page)) this.error(`no page called ${page} has texts`);
      const catalogs = await readCatalogs((path) => this.addWatchFile(path));
      const texts = {};
      for (const [locale, catalog] of Object.entries(catalogs)) {
        try {
          texts[locale] = compileTexts(pickTexts(catalog, PAGE_TEXTS[page]));
        } catch (error) {
          this.error(`${locale}: ${error.message}`);
        }
      }
      return `export default ${JSON.stringify(texts)};`;
    },
  };
}
