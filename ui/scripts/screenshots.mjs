// Serves the built pages, stands in for the native core (and for the sign-in service
// on the main page) and writes a screenshot of the picker, of every popup view and of
// every main page and banner state, and of every panel of the onboarding wizard, in
// both colour schemes and two languages, into ui/screenshots/.
import { createServer } from "node:http";
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import { tmpdir } from "node:os";
import { build } from "vite";
import {
  emitAll,
  installStandInCore,
  launchBrowser,
  mainReplies as coreMainReplies,
  openPage,
  quickShortcut as quick,
} from "./pageBrowser.mjs";
import { PUBLISHABLE_KEY, SERVICE_HOST, routeSignInService } from "./signInServiceRoutes.mjs";

const here = import.meta.dirname;
const distDir = resolve(here, "../../dist");
const outDir = resolve(here, "../screenshots");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

// The policy that the core gives the pages (the main page may also reach the sign-in service), so
// that whatever it refuses shows here too.
const pagePolicy = (service) =>
  `default-src 'none'; script-src 'self'${service}; style-src 'self'; img-src 'self'; font-src 'self'; ` +
  `connect-src 'self'${service}; frame-src ${service.trim() || "'none'"}; base-uri 'none'; form-action 'none'`;
const POLICIES = { "/index.html": pagePolicy(` https://${SERVICE_HOST}`) };

function serveDir(root) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    try {
      const body = await readFile(join(root, path));
      const headers = { "content-type": TYPES[extname(path)] ?? "application/octet-stream" };
      if (extname(path) === ".html") headers["content-security-policy"] = POLICIES[path] ?? pagePolicy("");
      res.writeHead(200, headers);
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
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
const explainLoading = explainOf("nonchalant");
function explainOf(sourceText) {
  return ["rephrase:loading", { requestId: 1, mode: "explain", label: "Explain", replacesSelection: false, sourceText }];
}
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

// Right to left: an Arabic rephrase, and a Hebrew passage explained under the interface's labels.
const arabic = "مرحبًا! أردت فقط أن أتأكد: هل سنحت لك الفرصة للاطلاع على ما أرسلته الأسبوع الماضي؟ لا داعي للعجلة.";
const hebrewPassage = JSON.stringify({
  kind: "passage",
  summary: "תזכורת עדינה (בלי לחץ) לגבי מסמך שנשלח בשבוע שעבר.",
  keyPoints: ["טון ידידותי, לא רשמי.", "Mentions “last week” – 7 days."],
});
// Long texts in the centred views, which must scroll from their start.
const longWords = Array.from({ length: 240 }, (_, i) => `part${i + 1}`).join(" ");
const longPassage = JSON.stringify({
  kind: "passage",
  summary: `Opening summary line that must be in sight. ${"It goes on for a while. ".repeat(30)}`,
  keyPoints: Array.from({ length: 12 }, (_, i) => `Point ${i + 1}`),
});

POPUP_SCENES.push(
  { name: "rtl-result", events: [loading({ sourceText: arabic }), chunk(arabic), done()] },
  { name: "rtl-explain", events: [explainOf("שלום"), chunk(hebrewPassage), done({ language: "he" })] },
  { name: "long-error", events: [loading(), ["rephrase:error", { requestId: 1, message: `Error start. ${longWords}` }]] },
  {
    name: "long-language",
    events: [["rephrase:needsLanguage", { requestId: 1, mode: "explain", label: "Explain", sourceText: `Start ${longWords}` }]],
  },
  { name: "long-explain", events: [explainOf("reminder"), chunk(longPassage), done({ language: "en" })], wait: 600 },
);

// The main page reaches the sign-in service here, not a stand-in for its SDK.
const mainReplies = (extra = {}) => coreMainReplies({ "plugin:sign_in|publishable_key": { ok: PUBLISHABLE_KEY }, ...extra });
const navigate = (page, reason) => ["app:navigate", { page, reason: reason ?? null }];
const update = { version: "0.5.0", notes: "", pubDate: null };
const sendCode = async (page) => {
  await page.fill("input[name=email]", "ana.souza@example.com");
  await page.click("[data-action=send-code]");
};

const MAIN_SCENES = [
  { name: "account-signed-out", replies: mainReplies() },
  { name: "account-signin-required", replies: mainReplies(), events: [navigate("account", "signin_required")] },
  { name: "account-code-sent", replies: mainReplies(), steps: sendCode },
  {
    name: "account-send-failed",
    replies: mainReplies(),
    service: { signInError: { status: 429, body: { errors: [{ code: "too_many_requests", message: "" }] } } },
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
  // Without a key the sign-in SDK never loads: the window says so instead of waiting for ever.
  { name: "account-connecting", replies: mainReplies({ "plugin:sign_in|publishable_key": { ok: "" } }) },
  { name: "account-unreachable", replies: mainReplies({ "plugin:sign_in|publishable_key": { ok: "" } }), clock: 10000 },
  { name: "feedback-unloaded", replies: mainReplies({ "plugin:sign_in|publishable_key": { ok: "" } }), events: [navigate("feedback")] },
  { name: "capture-failed", replies: mainReplies(), events: [["onboarding:capture-failed", null]] },
  {
    name: "shortcuts-quick-unreadable",
    replies: mainReplies({ get_quick_shortcut: { err: "settings unreadable" } }),
    events: [navigate("shortcuts")],
    steps: (page) => page.evaluate(() => document.querySelector(".app-shell__content").scrollTo(0, 10000)),
  },
  {
    name: "shortcuts-quick-not-changed",
    replies: mainReplies({ set_quick_shortcut: { err: "cannot write" } }),
    events: [navigate("shortcuts")],
    steps: async (page) => {
      await page.click("[data-mode=explain]");
      await page.evaluate(() => document.querySelector(".app-shell__content").scrollTo(0, 10000));
    },
  },
  {
    name: "banner-error",
    replies: mainReplies({ check_for_update: { ok: update } }),
    events: [["update:install-failed", { version: "0.5.0", reason: "refused", detail: "update refused: signature: does not match the file" }]],
  },
  {
    name: "banner-withdrawn",
    replies: mainReplies({ check_for_update: { ok: update } }),
    events: [["update:install-failed", { version: "0.5.0", reason: "withdrawn", detail: "the update host no longer offers 0.5.0" }]],
  },
];


const quickShortcut = (mode, registered = true) => ({ mode, registered, keys: ["Ctrl", "Shift", "R"] });
const PICKER_SCENES = [
  {
    name: "picker",
    events: [
      ["picker:show", { requestId: 4, quickShortcut: quickShortcut("explain") }],
      ["pointer:move", { x: 150, y: 62 }],
    ],
  },
  { name: "picker-quick-rephrase", events: [["picker:show", { requestId: 4, quickShortcut: quickShortcut("rephrase") }]] },
  { name: "picker-unregistered", events: [["picker:show", { requestId: 4, quickShortcut: quickShortcut("explain", false) }]] },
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

async function shoot(context, base, label, scene, scheme, locale) {
  const log = (line) => console.log(`  [${scene.name}] ${line}`);
  // The SDK is bundled with the pages: the main page may reach the sign-in service and
  // nothing else outside the pages' own server (no CDN, no telemetry).
  const offPage = [];
  const prepare = async (page) => {
    if (label !== "main") return;
    page.on("request", (request) => {
      const url = new URL(request.url());
      if (url.origin === base || url.protocol === "data:") return;
      if (url.host === SERVICE_HOST && !url.pathname.includes("/npm/")) return;
      offPage.push(url.href);
    });
    await routeSignInService(page, scene.service);
    if (scene.clock) await page.clock.install();
  };
  const refused = [];
  const logAndWatch = (line) => {
    if (line.includes("Content Security Policy")) refused.push(line);
    log(line);
  };
  const page = await openPage(context, base, { label, locale, scheme, replies: scene.replies ?? {}, log: logAndWatch, prepare });
  await emitAll(page, scene.events ?? []);
  if (scene.clock) await page.clock.fastForward(scene.clock);
  if (scene.click) await page.click(scene.click);
  if (scene.steps) await scene.steps(page);
  await page.waitForTimeout(scene.wait ?? 250);
  if (label === "picker") await checkPickerFillsWindow(page);
  if (offPage.length > 0) throw new Error(`[${scene.name}] the page fetched ${offPage.join(", ")}`);
  if (refused.length > 0) throw new Error(`[${scene.name}] the page's policy refused: ${refused.join(" | ")}`);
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
    name: "wizard-shortcut-open-failed",
    replies: { tutorial_open_picker: { err: "no XTest on this display" } },
    steps: [...toTutorial, selectSample, event("tutorial:pressed")],
  },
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
  {
    name: "wizard-ready-capture-failed",
    replies: GRANTED,
    resume: true,
    signIn: { loaded: true, signedIn: true, email: "ada@example.com" },
    steps: [event("onboarding:capture-failed")],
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
  const refused = [];
  page.on("console", (msg) => {
    if (msg.text().includes("Content Security Policy")) refused.push(msg.text());
    if (msg.type() === "error" || msg.type() === "warning") console.log(`  [${scene.name}] ${msg.type()}: ${msg.text()}`);
  });
  page.on("pageerror", (err) => console.log(`  [${scene.name}] page error: ${err.message}`));
  await page.setViewportSize({ width: 740, height: 540 });
  await page.emulateMedia({ colorScheme: scheme });
  if (scene.clock) await page.clock.install();
  await page.addInitScript((signIn) => (window.__signIn = signIn), scene.signIn ?? {});
  if (scene.resume) await page.addInitScript(() => sessionStorage.setItem("onboarding-resume-step", "ready"));
  await page.addInitScript(installStandInCore, { label: "main", locale, replies: scene.replies ?? {} });
  await page.goto(`${base}/index.html`);
  // The wizard's last subscription is made once its first check has answered.
  await page.waitForFunction(() => window.__listened.has("shell://close-requested"));
  for (const step of scene.steps ?? []) await runStep(page, step);
  await page.waitForTimeout(250);
  if (refused.length > 0) throw new Error(`[${scene.name}] the page's policy refused: ${refused.join(" | ")}`);
  // The logo is a file of the pages: an inlined one is refused by their policy and shows an empty box.
  const logo = await page.evaluate(() => document.querySelector(".wizard-logo")?.naturalWidth ?? null);
  if (logo === 0) throw new Error(`[${scene.name}] the logo did not load`);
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
  const browser = await launchBrowser();
  const wizardDir = await mkdtemp(join(tmpdir(), "parlune-wizard-page-"));
  await buildWizardPage(wizardDir);
  const wizardServer = await serveDir(wizardDir);
  const wizardBase = `http://127.0.0.1:${wizardServer.address().port}`;
  const pages = [
    { label: "picker", scenes: PICKER_SCENES },
    { label: "popup", scenes: POPUP_SCENES },
    { label: "main", scenes: MAIN_SCENES, locales: ["en", "pt-BR"] },
  ];
  try {
    for (const { label, scenes, locales = ["en", "fr"] } of pages) {
      for (const scene of scenes.filter((s) => !only || only.test(s.name))) {
        for (const scheme of ["light", "dark"]) {
          for (const locale of locales) {
            console.log(await shoot(browser.context, base, label, scene, scheme, locale));
          }
        }
      }
    }
    for (const scene of WIZARD_SCENES.filter((s) => !only || only.test(s.name))) {
      for (const scheme of ["light", "dark"]) {
        for (const locale of ["en", "fr"]) {
          console.log(await shootWizard(browser.context, wizardBase, scene, scheme, locale));
        }
      }
    }
  } finally {
    await browser.close();
    server.close();
    wizardServer.close();
    await rm(wizardDir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
