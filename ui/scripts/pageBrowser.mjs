// Debian's Chromium driving the pages with a stand-in for the native core: used by the screenshots
// and by the layout tests, which need a real layout engine.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { createServer } from "vite";

export const CHROMIUM_PATH = "/usr/bin/chromium";

const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The three windows, by page label: the file that they load and their size.
export const WINDOWS = {
  picker: { page: "picker.html", size: { width: 300, height: 138 } },
  popup: { page: "popup.html", size: { width: 460, height: 400 } },
  main: { page: "index.html", size: { width: 740, height: 540 } },
};

// The events that each page subscribes to last: once they are listened to, the page is ready.
// A page's first request compiles it in the dev server, which on a loaded machine takes longer than
// Playwright's default 30 s; later requests are quick.
const PAGE_START_LIMIT_MS = 90_000;

const LAST_EVENTS = {
  popup: ["rephrase:notice", "pointer:move"],
  picker: ["picker:show", "pointer:move"],
  main: ["app:navigate", "auth:signed-out"],
};

/** A fresh browser profile; `close` ends the browser and removes the profile. */
export async function launchBrowser() {
  const profile = await mkdtemp(join(tmpdir(), "parlune-pages-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * The pages served by Vite's development server and a fresh browser to open them in: pass `context`
 * and `base` to `openPage`; `close` ends both. `alias` swaps modules for stand-ins.
 */
export async function servePagesInBrowser({ alias = [] } = {}) {
  // Each server bundles the pages' dependencies into a folder of its own: test files run side by side,
  // and servers sharing one folder replace each other's bundles while a page is loading them.
  const cacheDir = await mkdtemp(join(tmpdir(), "parlune-vite-"));
  const server = await createServer({
    configFile: resolve(import.meta.dirname, "../vite.config.js"),
    cacheDir,
    logLevel: "error",
    server: { port: 0, strictPort: false, hmr: false },
    resolve: { alias },
  });
  const stop = async () => {
    await server.close();
    await rm(cacheDir, { recursive: true, force: true });
  };
  try {
    await server.listen();
    const browser = await launchBrowser();
    return {
      context: browser.context,
      base: `http://127.0.0.1:${server.httpServer.address().port}`,
      async close() {
        await browser.close();
        await stop();
      },
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

// What the core answers the main page as it starts, with `extra` answers in their place or beside them.
export const quickShortcut = (mode, registered = true) => ({ ok: { mode, registered, keys: ["Ctrl", "Shift", "R"] } });
export const mainReplies = (extra = {}) => ({
  "plugin:app|version": { ok: "0.4.0" },
  "plugin:accessibility|check": { ok: true },
  platform_info: { ok: { os: "linux", onboardingComplete: false, onboardingFinished: true } },
  shortcut_registered: { ok: true },
  autostart_enabled: { ok: true },
  get_quick_shortcut: quickShortcut("rephrase"),
  ...extra,
});

// Runs in the page before its scripts: the core's side of the bridge, answering every command from
// `replies` (an {ok} or {err} record by command name, or "pending" for no answer) and null otherwise.
export function installStandInCore({ label, locale, replies }) {
  window.__PARLUNE__ = { label, os: "linux" };
  window.__listened = new Set();
  try {
    localStorage.setItem("parlune-locale", locale);
  } catch {}
  const answers = { get_locale: { ok: locale }, ...replies };
  // Scenes may change the core's answers while the page runs.
  window.__answers = answers;
  window.webkit = {
    messageHandlers: {
      parlune: {
        postMessage(text) {
          const { cmd, args } = JSON.parse(text);
          if (cmd === "plugin:event|listen") window.__listened.add(args.event);
          // A command that never answers, as an install that is still running.
          if (answers[cmd] === "pending") return new Promise(() => {});
          return Promise.resolve(JSON.stringify(answers[cmd] ?? { ok: null }));
        },
      },
    },
  };
}

/**
 * Opens the page of window `label` from `base`, once it listens to the core's events; `log` receives
 * the page's errors and warnings; `prepare` runs on the page before it loads (routes, watches).
 */
export async function openPage(
  context,
  base,
  { label, locale = "en", scheme = "light", replies = {}, log = () => {}, prepare = async () => {} },
) {
  const page = await context.newPage();
  page.on("console", (msg) => {
    if (msg.type() === "error" || msg.type() === "warning") log(`${msg.type()}: ${msg.text()}`);
  });
  page.on("pageerror", (err) => log(`page error: ${err.message}`));
  await page.setViewportSize(WINDOWS[label].size);
  await page.emulateMedia({ colorScheme: scheme });
  await page.addInitScript(installStandInCore, { label, locale, replies });
  await prepare(page);
  await page.goto(`${base}/${WINDOWS[label].page}`, { timeout: PAGE_START_LIMIT_MS });
  for (const name of LAST_EVENTS[label])
    await page.waitForFunction((n) => window.__listened.has(n), name, { timeout: PAGE_START_LIMIT_MS });
  return page;
}

/** Delivers core events ([name, payload] pairs) to the page in order. */
export async function emitAll(page, events) {
  for (const [name, payload] of events) {
    await page.evaluate(([n, p]) => window.__PARLUNE__.emit(n, p), [name, payload]);
  }
}
