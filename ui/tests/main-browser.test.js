// @vitest-environment node
// The main window in Debian's Chromium, with the sign-in SDK's page stand-in, whose state a scene
// sets: every state checked by axe in both colour schemes (no serious or critical violation of
// WCAG 2.1 A and AA, contrast included), and what only a layout shows.
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { emitAll, mainReplies as replies, openPage, quickShortcut as quick, servePagesInBrowser } from "../scripts/pageBrowser.mjs";

const here = import.meta.dirname;
// A loaded machine compiles the pages on their first request slowly, and a scene may wait 10 s.
const PAGE_LIMIT_MS = 120_000;
const STATE_LIMIT_MS = 60_000;
const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

let pages;
let axeSource;

beforeAll(async () => {
  axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
  pages = await servePagesInBrowser({
    alias: [{ find: /^\.{1,2}\/auth\/signInSdk\.js$/, replacement: resolve(here, "../scripts/wizard-page/fakeSignInSdk.js") }],
  });
}, PAGE_LIMIT_MS);

afterAll(async () => {
  await pages?.close();
});

const onboarding = (extra = {}) => replies({ platform_info: { ok: { onboardingFinished: false } }, ...extra });
const LOADED = { loaded: true };
const SIGNED_IN = { loaded: true, signedIn: true, email: "ana.souza@example.com" };
const navigate = (page, reason = null) => ["app:navigate", { page, reason }];

async function sendCode(page) {
  await page.fill("input[name=email]", "ana.souza@example.com");
  await page.click("[data-action=send-code]");
}

// name, core answers, sign-in state, what to do, what shows once the state is reached.
const SCENES = [
  { name: "account signed out", signIn: LOADED, ready: "[data-action=send-code]" },
  { name: "account with a sign-in request", signIn: LOADED, events: [navigate("account", "signin_required")], ready: "[data-signin-required]" },
  { name: "account with a code sent", signIn: LOADED, steps: sendCode, ready: "input[name=code]" },
  {
    name: "account with a wrong code",
    signIn: LOADED,
    steps: async (page) => {
      await sendCode(page);
      await page.fill("input[name=code]", "000000");
      await page.click("[data-action=verify]");
    },
    ready: ".account__error",
  },
  { name: "account signed in", signIn: SIGNED_IN, ready: "[data-action=log-out]" },
  { name: "account connecting", ready: "[data-sign-in-unavailable][data-state=loading]" },
  // The page gives the sign-in service 10 s before it says it cannot reach it.
  { name: "account unreachable", ready: "[data-sign-in-unavailable][data-state=failed]" },
  { name: "feedback signed out", signIn: LOADED, events: [navigate("feedback")], ready: ".feedback__mail" },
  { name: "feedback signed in", signIn: SIGNED_IN, events: [navigate("feedback")], ready: "textarea" },
  {
    name: "feedback failed",
    replies: replies({ submit_feedback: { err: "backend answered 503" } }),
    signIn: SIGNED_IN,
    events: [navigate("feedback")],
    steps: async (page) => {
      await page.fill("textarea", "The popup opened on the wrong screen.");
      await page.click("[data-action=send]");
    },
    ready: ".feedback__status.is-error",
  },
  {
    name: "feedback sent",
    signIn: SIGNED_IN,
    events: [navigate("feedback")],
    steps: async (page) => {
      await page.fill("textarea", "Thanks!");
      await page.click("[data-action=send]");
    },
    ready: ".feedback__status.is-success",
  },
  { name: "shortcuts", signIn: LOADED, events: [navigate("shortcuts")], ready: "[data-card=quick]" },
  {
    name: "shortcuts with both chords taken",
    replies: replies({ shortcut_registered: { ok: false }, get_quick_shortcut: quick("explain", false) }),
    events: [navigate("shortcuts")],
    ready: "[data-quick-conflict]",
  },
  {
    name: "shortcuts without keyboard access",
    replies: replies({ "plugin:accessibility|check": { ok: false } }),
    events: [navigate("shortcuts")],
    ready: "[data-warning=accessibility]",
  },
  {
    name: "shortcuts without the quick record",
    replies: replies({ get_quick_shortcut: { err: "settings unreadable" } }),
    events: [navigate("shortcuts")],
    ready: "[data-quick-error]",
  },
  { name: "a failed capture", signIn: LOADED, events: [["onboarding:capture-failed", null]], ready: "[data-capture-failed]" },
  {
    name: "an update offered",
    signIn: LOADED,
    replies: replies({ check_for_update: { ok: { version: "0.5.0", notes: "", pubDate: null } } }),
    ready: "[data-action=install]",
  },
  {
    name: "a failed update",
    signIn: LOADED,
    replies: replies({
      check_for_update: { ok: { version: "0.5.0", notes: "", pubDate: null } },
      install_update: { err: "the download's signature does not match the release key" },
    }),
    steps: (page) => page.click("[data-action=install]"),
    ready: "[data-action=retry]",
  },
  { name: "the welcome", replies: onboarding({ "plugin:accessibility|check": { ok: false } }), ready: "[data-panel=welcome]" },
  {
    name: "the keyboard-access step",
    replies: onboarding({ "plugin:accessibility|check": { ok: false } }),
    steps: (page) => page.click("[data-action=get-started]"),
    ready: "[data-panel=accessibility]",
  },
  {
    name: "the tutorial with its nudge",
    replies: onboarding(),
    steps: async (page) => {
      await page.click("[data-action=get-started]");
      await page.waitForSelector("[data-tutorial-sample]");
      await emitAll(page, [["tutorial:pressed", null]]);
    },
    ready: ".tutorial-note--warning",
  },
  { name: "the chord conflict", replies: onboarding({ shortcut_registered: { ok: false } }), ready: "[data-panel=shortcut_conflict]" },
  { name: "the last step connecting", replies: onboarding(), resume: true, ready: "[data-view=loading]" },
  { name: "the last step unreachable", replies: onboarding(), resume: true, ready: "[data-view=loadFailed]" },
  { name: "the last step signed out", replies: onboarding(), resume: true, signIn: LOADED, ready: "[data-view=signedOut]" },
  { name: "the last step signed in", replies: onboarding(), resume: true, signIn: SIGNED_IN, ready: "[data-view=signedIn]" },
];

async function openScene(scene, { locale = "en" } = {}) {
  const errors = [];
  const prepare = async (page) => {
    await page.addInitScript((signIn) => (window.__signIn = signIn), scene.signIn ?? {});
    if (scene.resume) await page.addInitScript(() => sessionStorage.setItem("onboarding-resume-step", "ready"));
  };
  const page = await openPage(pages.context, pages.base, {
    label: "main",
    locale,
    replies: scene.replies ?? replies(),
    log: (line) => errors.push(line),
    prepare,
  });
  await emitAll(page, scene.events ?? []);
  if (scene.steps) await scene.steps(page);
  await page.waitForSelector(scene.ready, { timeout: STATE_LIMIT_MS });
  return { page, errors };
}

async function seriousViolations(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const result = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] }),
    AXE_TAGS,
  );
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.nodes.map((n) => `${v.id} at ${n.target.join(" ")}: ${n.failureSummary.replace(/\s+/g, " ")}`));
}

// Pages of their own, so the scenes run side by side; each is checked in both colour schemes.
describe.concurrent("every state of the main window", () => {
  it.each(SCENES.map((scene) => [scene.name, scene]))(
    "%s has no serious accessibility violation, light or dark",
    async (_, scene) => {
      const { page, errors } = await openScene(scene);
      try {
        const light = await seriousViolations(page);
        await page.emulateMedia({ colorScheme: "dark" });
        const dark = await seriousViolations(page);
        expect({ light, dark }).toEqual({ light: [], dark: [] });
      } finally {
        await page.close();
      }
      expect(errors.filter((line) => line.startsWith("page error"))).toEqual([]);
    },
    PAGE_LIMIT_MS,
  );
});

describe("the account form's layout", () => {
  const LONG_ADDRESS = "someone.new@example.com";

  it.each([
    ["the shell", { signIn: LOADED, ready: "input[name=email]" }],
    ["the wizard's last step", { replies: onboarding(), resume: true, signIn: LOADED, ready: "input[name=email]" }],
  ])(
    "in %s shows a long address whole",
    async (_, scene) => {
      const { page } = await openScene(scene);
      try {
        await page.fill("input[name=email]", LONG_ADDRESS);
        const field = await page.evaluate(() => {
          const input = document.querySelector("input[name=email]");
          return { content: input.scrollWidth, shown: input.clientWidth };
        });
        expect(field.content).toBeLessThanOrEqual(field.shown);
      } finally {
        await page.close();
      }
    },
    PAGE_LIMIT_MS,
  );

  it.each(["en", "fr", "es", "pt-BR"])(
    "in %s keeps Log out on one line beside a long address",
    async (locale) => {
      const signIn = { ...SIGNED_IN, email: "ana.beatriz.souza.almeida@example.com" };
      const { page } = await openScene({ signIn, ready: "[data-action=log-out]" }, { locale });
      try {
        const lines = await page.evaluate(() => {
          const button = document.querySelector("[data-action=log-out]");
          const style = getComputedStyle(button);
          const inner = button.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
          return inner / parseFloat(style.lineHeight);
        });
        expect(lines).toBeLessThan(1.5);
      } finally {
        await page.close();
      }
    },
    PAGE_LIMIT_MS,
  );
});
