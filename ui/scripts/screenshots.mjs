// Serves the built pages, stands in for the native core (and for the sign-in service
// on the main page) and writes a screenshot of the picker, of every popup view and of
// every main page and banner state, and of every panel of the onboarding wizard, in
// both colour schemes and two languages, into ui/screenshots/.
import { createServer } from "node:http";
import { mkdtemp, mkdir, readFile, rm } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import { tmpdir } from "node:os";
import { chromium } from "playwright-core";
import { build } from "vite";
import { PUBLISHABLE_KEY, SERVICE_HOST, routeSignInService } from "./signInServiceRoutes.mjs";

const here = import.meta.dirname;
const distDir = resolve(here, "../../dist");
const outDir = resolve(here, "../screenshots");

const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

function serveDir(root) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    try {
      const body = await readFile(join(root, path));
      res.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

// Runs in the page before its scripts: a stand-in for the core's side of the bridge.
function installFakeCore({ label, locale, replies }) {
  window.__PARLUNE__ = { label, os: "linux" };
  window.__listened = new Set();
  try {
    localStorage.setItem("parlune-locale", locale);
  } catch {}
  const answers = { get_locale: { ok: locale }, ...replies };
  // Scenes change the core's answers while the page runs.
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

const source = "hey, just wanted to check if you maybe had some time to look at the thing i sent last week";
const rephrased =
  "Hi! Just checking whether you've had a chance to look at what I sent last week. No rush at all — whenever suits you.";
const dictionary = JSON.stringify({
  kind: "dictionary",
  definition: "Showing a lack of concern; unhurried and relaxed in manner.",
  usage: ["She gave a nonchalant shrug.", "His nonchalant reply hid his nerves."],
});

const loading = (extra = {}) => ["rephrase:loading", { requestId: 1, mode: "rephrase", label: "Rephrase", replacesSelection: true, sourceText: source, ...extra }];
const explainLoading = ["rephrase:loading", { requestId: 1, mode: "explain", label: "Explain", replacesSelection: false, sourceText: "nonchalant" }];
const chunk = (text) => ["rephrase:chunk", { requestId: 1, text }];
const done = (extra = {}) => ["rephrase:done", { requestId: 1, incomplete: false, ...extra }];

const POPUP_SCENES = [
  { name: "loading", events: [loading()], wait: 300 },
  {
    name: "language",
    events: [["rephrase:needsLanguage", { requestId: 1, mode: "explain", label: "Explain", sourceText: "  nonchalant ", osLocaleHint: "fr-FR" }]],
  },
  { name: "streaming", events: [loading(), chunk(rephrased.slice(0, 60))], wait: 400 },
  { name: "result", events: [loading(), chunk(rephrased), done()], replies: { get_tone: { ok: "polite" } } },
  { name: "result-incomplete", events: [loading(), chunk(rephrased), done({ incomplete: true })] },
  { name: "result-explain", events: [explainLoading, chunk(dictionary), done({ language: "en" })] },
  {
    name: "accept-failed",
    events: [loading(), chunk(rephrased), done()],
    replies: { replace_selection: { err: "paste task did not complete" } },
    click: "[data-action=accept]",
  },
  { name: "error", events: [loading(), ["rephrase:error", { requestId: 1, message: "The service is busy right now. Try again in a moment." }]] },
  { name: "notice", events: [["rephrase:notice", { requestId: 1, message: "Select some text first, then press the keys again." }]] },
  { name: "tooLong", events: [loading(), ["rephrase:tooLong", { requestId: 1, limit: 12000, length: 15342 }]] },
  {
    name: "ratingPrompt",
    events: [loading(), chunk(rephrased), done()],
    replies: { should_show_dismiss_rating_prompt: { ok: true } },
    click: "[data-action=dismiss]",
  },
];

const quick = (mode, registered = true) => ({ ok: { mode, registered, keys: ["Ctrl", "Shift", "R"] } });
const mainReplies = (extra = {}) => ({
  "plugin:app|version": { ok: "0.4.0" },
  "plugin:sign_in|publishable_key": { ok: PUBLISHABLE_KEY },
  "plugin:accessibility|check": { ok: true },
  platform_info: { ok: { os: "linux", onboardingComplete: false, onboardingFinished: true } },
  shortcut_registered: { ok: true },
  autostart_enabled: { ok: true },
  get_quick_shortcut: quick("rephrase"),
  ...extra,
});
const navigate = (page, reason) => ["app:navigate", { page, reason: reason ?? null }];
const update = { version: "0.5.0", notes: "", pubDate: null };
const sendCode = async (page) => {
  await page.fill("input[type=email]", "ana.souza@example.com");
  await page.click("[data-action=send-code]");
};

const MAIN_SCENES = [
  { name: "account-signed-out", replies: mainReplies() },
  { name: "account-signin-required", replies: mainReplies(), events: [navigate("account", "signin_required")] },
  { name: "account-code-sent", replies: mainReplies(), steps: sendCode },
  {
    name: "account-send-failed",
    replies: mainReplies(),
    service: { signInError: { status: 429, body: { errors: [{ code: "too_many_requests", message: "" }], clerk_trace_id: "3f2a9c0d" } } },
    steps: sendCode,
  },
  { name: "account-signed-in", replies: mainReplies(), service: { signedIn: true } },
  { name: "feedback-signed-out", replies: mainReplies(), events: [navigate("feedback")] },
  { name: "feedback-signed-in", replies: mainReplies(), service: { signedIn: true }, events: [navigate("feedback")] },
  {
    name: "feedback-sent",
    replies: mainReplies(),
    service: { signedIn: true },
    events: [navigate("feedback")],
    steps: async (page) => {
      await page.click("[data-category=bug]");
      await page.fill("textarea", "The popup opened on the wrong screen.");
      await page.click("[data-action=send]");
    },
  },
  { name: "shortcuts", replies: mainReplies(), events: [navigate("shortcuts")] },
  {
    name: "shortcuts-conflicts",
    replies: mainReplies({ shortcut_registered: { ok: false }, get_quick_shortcut: quick("explain", false) }),
    events: [navigate("shortcuts")],
    // The quick card with its conflict line sits below the fold.
    steps: (page) => page.evaluate(() => document.querySelector(".app-shell__content").scrollTo(0, 10000)),
  },
  {
    name: "shortcuts-accessibility",
    replies: mainReplies({ "plugin:accessibility|check": { ok: false }, autostart_enabled: { ok: false } }),
    events: [navigate("shortcuts")],
  },
  { name: "banner-available", replies: mainReplies({ check_for_update: { ok: update } }) },
  { name: "banner-installing", replies: mainReplies({ check_for_update: { ok: update }, install_update: "pending" }), click: "[data-action=install]" },
  {
    name: "banner-error",
    replies: mainReplies({ check_for_update: { ok: update }, install_update: { err: "the download's signature does not match the release key" } }),
    click: "[data-action=install]",
  },
];

const PICKER_SCENES = [
  {
    name: "picker",
    events: [
      ["picker:show", { requestId: 4, quickShortcut: { mode: "explain", registered: true, keys: ["Ctrl", "Shift", "R"] } }],
      ["pointer:move", { x: 150, y: 62 }],
    ],
  },
];

// The picker's rows must end exactly at the window's bottom edge, 138 px.
async function checkPickerFillsWindow(page) {
  const { bottom, scroll } = await page.evaluate(() => ({
    bottom: document.querySelector(".picker__actions").getBoundingClientRect().bottom,
    scroll: document.documentElement.scrollHeight,
  }));
  if (bottom !== 138 || scroll !== 138) {
    throw new Error(`picker layout is ${bottom} px (document ${scroll} px), not 138 px`);
  }
}

async function shoot(context, base, { page: pageName, label, size }, scene, scheme, locale) {
  const page = await context.newPage();
  page.on("console", (msg) => {
    if (msg.type() === "error" || msg.type() === "warning") console.log(`  [${scene.name}] ${msg.type()}: ${msg.text()}`);
  });
  page.on("pageerror", (err) => console.log(`  [${scene.name}] page error: ${err.message}`));
  await page.setViewportSize(size);
  await page.emulateMedia({ colorScheme: scheme });
  await page.addInitScript(installFakeCore, { label, locale, replies: scene.replies ?? {} });
  // The SDK is bundled with the pages: the main page may reach the sign-in service and
  // nothing else outside the pages' own server (no CDN, no telemetry).
  const offPage = [];
  if (label === "main") {
    page.on("request", (request) => {
      const url = new URL(request.url());
      if (url.origin === base || url.protocol === "data:") return;
      if (url.host === SERVICE_HOST && !url.pathname.includes("/npm/")) return;
      offPage.push(url.href);
    });
    await routeSignInService(page, scene.service);
  }
  await page.goto(`${base}/${pageName}`);
  const lastEvents = {
    popup: ["rephrase:notice", "pointer:move"],
    picker: ["picker:show", "pointer:move"],
    main: ["app:navigate", "auth:signed-out"],
  };
  for (const name of lastEvents[label]) {
    await page.waitForFunction((n) => window.__listened.has(n), name);
  }
  for (const [name, payload] of scene.events ?? []) {
    await page.evaluate(([n, p]) => window.__PARLUNE__.emit(n, p), [name, payload]);
  }
  if (scene.click) await page.click(scene.click);
  if (scene.steps) await scene.steps(page);
  await page.waitForTimeout(scene.wait ?? 250);
  if (label === "picker") await checkPickerFillsWindow(page);
  if (label === "main" && offPage.length > 0) throw new Error(`[${scene.name}] the page fetched ${offPage.join(", ")}`);
  const file = join(outDir, `${scene.name}-${scheme}-${locale}.png`);
  await page.screenshot({ path: file, animations: "disabled" });
  await page.close();
  return file;
}

// The wizard alone on a page, built with the sign-in SDK replaced by a stand-in
// whose two flags a scene sets before the page loads.
const wizardPageDir = resolve(here, "wizard-page");

async function buildWizardPage(outDir) {
  await build({
    configFile: resolve(here, "../vite.config.js"),
    root: wizardPageDir,
    base: "./",
    logLevel: "warn",
    resolve: { alias: [{ find: /^\.\.\/auth\/signInSdk\.js$/, replacement: join(wizardPageDir, "fakeSignInSdk.js") }] },
    build: { outDir, emptyOutDir: true, rollupOptions: { input: join(wizardPageDir, "index.html") } },
  });
}

const GRANTED = { "plugin:accessibility|check": { ok: true } };
const toTutorial = [{ answers: GRANTED }, { wait: 1100 }, { click: "[data-action=get-started]" }];
const selectSample = { evaluate: () => {
  const text = document.querySelector("[data-tutorial-sample]").firstChild;
  document.getSelection().setBaseAndExtent(text, 0, text, text.length);
} };
const event = (name) => ({ emit: [name, null] });

const WIZARD_SCENES = [
  { name: "wizard-welcome" },
  { name: "wizard-accessibility", steps: [{ click: "[data-action=get-started]" }] },
  {
    name: "wizard-accessibility-capture-failed",
    steps: [{ click: "[data-action=get-started]" }, event("onboarding:capture-failed")],
  },
  { name: "wizard-shortcut", steps: toTutorial },
  { name: "wizard-shortcut-nudge", steps: [...toTutorial, event("tutorial:pressed")] },
  { name: "wizard-shortcut-pressed", steps: [...toTutorial, selectSample, event("tutorial:pressed")] },
  {
    name: "wizard-shortcut-accepted",
    steps: [...toTutorial, selectSample, event("tutorial:pressed"), event("tutorial:picked"), event("tutorial:accepted")],
  },
  { name: "wizard-conflict", replies: { shortcut_registered: { ok: false } } },
  // The last step, as after a reload that the resume marker brings back to it.
  { name: "wizard-ready-loading", replies: GRANTED, resume: true },
  { name: "wizard-ready-load-failed", replies: GRANTED, resume: true, clock: true, steps: [{ fastForward: 10000 }] },
  { name: "wizard-ready-signed-out", replies: GRANTED, resume: true, signIn: { loaded: true } },
  {
    name: "wizard-ready-signed-in",
    replies: GRANTED,
    resume: true,
    signIn: { loaded: true, signedIn: true, email: "ada@example.com" },
  },
];

async function runStep(page, step) {
  if (step.click) await page.click(step.click);
  if (step.emit) await page.evaluate(([n, p]) => window.__PARLUNE__.emit(n, p), step.emit);
  if (step.answers) await page.evaluate((a) => Object.assign(window.__answers, a), step.answers);
  if (step.evaluate) await page.evaluate(step.evaluate);
  if (step.wait) await page.waitForTimeout(step.wait);
  if (step.fastForward) await page.clock.fastForward(step.fastForward);
  await page.waitForTimeout(60);
}

async function shootWizard(context, base, scene, scheme, locale) {
  const page = await context.newPage();
  page.on("console", (msg) => {
    if (msg.type() === "error" || msg.type() === "warning") console.log(`  [${scene.name}] ${msg.type()}: ${msg.text()}`);
  });
  page.on("pageerror", (err) => console.log(`  [${scene.name}] page error: ${err.message}`));
  await page.setViewportSize({ width: 740, height: 540 });
  await page.emulateMedia({ colorScheme: scheme });
  if (scene.clock) await page.clock.install();
  await page.addInitScript((signIn) => (window.__signIn = signIn), scene.signIn ?? {});
  if (scene.resume) await page.addInitScript(() => sessionStorage.setItem("onboarding-resume-step", "ready"));
  await page.addInitScript(installFakeCore, { label: "main", locale, replies: scene.replies ?? {} });
  await page.goto(`${base}/index.html`);
  // The wizard's last subscription is made once its first check has answered.
  await page.waitForFunction(() => window.__listened.has("shell://close-requested"));
  for (const step of scene.steps ?? []) await runStep(page, step);
  await page.waitForTimeout(250);
  const file = join(outDir, `${scene.name}-${scheme}-${locale}.png`);
  await page.screenshot({ path: file, animations: "disabled" });
  await page.close();
  return file;
}

// SHOTS_ONLY=regex photographs only the scenes whose names match.
const only = process.env.SHOTS_ONLY ? new RegExp(process.env.SHOTS_ONLY) : null;

async function main() {
  await rm(outDir, { recursive: true, force: true });
  await mkdir(outDir, { recursive: true });
  const server = await serveDir(distDir);
  const base = `http://127.0.0.1:${server.address().port}`;
  const profile = await mkdtemp(join(tmpdir(), "parlune-shots-"));
  const wizardDir = await mkdtemp(join(tmpdir(), "parlune-wizard-page-"));
  await buildWizardPage(wizardDir);
  const wizardServer = await serveDir(wizardDir);
  const wizardBase = `http://127.0.0.1:${wizardServer.address().port}`;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  const pages = [
    { target: { page: "picker.html", label: "picker", size: { width: 300, height: 138 } }, scenes: PICKER_SCENES },
    { target: { page: "popup.html", label: "popup", size: { width: 460, height: 400 } }, scenes: POPUP_SCENES },
    { target: { page: "index.html", label: "main", size: { width: 740, height: 540 } }, scenes: MAIN_SCENES, locales: ["en", "pt-BR"] },
  ];
  try {
    for (const { target, scenes, locales = ["en", "fr"] } of pages) {
      for (const scene of scenes.filter((s) => !only || only.test(s.name))) {
        for (const scheme of ["light", "dark"]) {
          for (const locale of locales) {
            console.log(await shoot(context, base, target, scene, scheme, locale));
          }
        }
      }
    }
    for (const scene of WIZARD_SCENES.filter((s) => !only || only.test(s.name))) {
      for (const scheme of ["light", "dark"]) {
        for (const locale of ["en", "fr"]) {
          console.log(await shootWizard(context, wizardBase, scene, scheme, locale));
        }
      }
    }
  } finally {
    await context.close();
    server.close();
    wizardServer.close();
    await rm(profile, { recursive: true, force: true });
    await rm(wizardDir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
