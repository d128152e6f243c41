import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import { i18n } from "../src/main/i18n.js";
import OnboardingWizard from "../src/main/onboarding/OnboardingWizard.vue";
import { useWizardSteps } from "../src/main/onboarding/useWizardSteps.js";
import { installFakeCore, setPageVisibility, settle } from "./fakeCore.js";
import { createFakeSdk } from "./fakeSignInSdk.js";

const fake = vi.hoisted(() => ({ current: null }));
vi.mock("../src/main/auth/signInSdk.js", () => ({ useSignInSdk: () => fake.current.sdk }));

let core;
let signIn;
let system;
let consoleError;
let wrapper;

beforeEach(() => {
  vi.useFakeTimers();
  i18n.global.locale.value = "en";
  sessionStorage.clear();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  fake.current = createFakeSdk({ loaded: false });
  signIn = fake.current.state;
  system = { granted: false, registered: true };
  core = installFakeCore({ label: "main" });
  core.reply("plugin:accessibility|check", () => system.granted);
  core.reply("shortcut_registered", () => system.registered);
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
  document.getSelection().removeAllRanges();
  window.__PARLUNE__.os = "linux";
  setPageVisibility(undefined);
});

describe("the check", () => {
  async function checkFrom(from, { granted, registered }) {
    system = { granted, registered };
    const wizard = useWizardSteps();
    wizard.step.value = from;
    await wizard.check();
    return wizard.step.value;
  }

  const ALL = ["welcome", "accessibility", "shortcut", "ready", "shortcut_conflict"];
  const cases = [
    ...ALL.map((from) => [from, { granted: true, registered: false }, "shortcut_conflict"]),
    ...ALL.map((from) => [from, { granted: false, registered: false }, "shortcut_conflict"]),
    ["welcome", { granted: false, registered: true }, "welcome"],
    ["accessibility", { granted: false, registered: true }, "accessibility"],
    ["shortcut", { granted: false, registered: true }, "accessibility"],
    ["ready", { granted: false, registered: true }, "accessibility"],
    ["shortcut_conflict", { granted: false, registered: true }, "accessibility"],
    ["welcome", { granted: true, registered: true }, "welcome"],
    ["accessibility", { granted: true, registered: true }, "shortcut"],
    ["shortcut_conflict", { granted: true, registered: true }, "shortcut"],
    ["shortcut", { granted: true, registered: true }, "shortcut"],
    ["ready", { granted: true, registered: true }, "ready"],
  ];

  it.each(cases)("from %s with %o goes to %s", async (from, answers, to) => {
    expect(await checkFrom(from, answers)).toBe(to);
  });

  it("counts a failing permission check as not granted and a failing chord query as registered", async () => {
    core.fail("plugin:accessibility|check", "no session bus");
    core.fail("shortcut_registered", "busy");
    const wizard = useWizardSteps();
    wizard.step.value = "ready";
    await wizard.check();
    expect([wizard.granted.value, wizard.registered.value, wizard.step.value]).toEqual([false, true, "accessibility"]);
  });

  it("forgets a failed capture only once both are fine", async () => {
    const wizard = useWizardSteps();
    wizard.step.value = "shortcut";
    await wizard.captureFailedReported();
    expect([wizard.step.value, wizard.captureFailed.value]).toEqual(["accessibility", true]);
    system.granted = true;
    await wizard.check();
    expect([wizard.step.value, wizard.captureFailed.value]).toEqual(["shortcut", false]);
  });

  it.each([
    ["shortcut", true, "shortcut", true],
    ["ready", true, "ready", true],
    ["welcome", true, "welcome", true],
    ["shortcut", false, "accessibility", false],
    ["ready", false, "accessibility", false],
  ])("a failed capture on %s (permission granted: %s) ends on %s, noticed there: %s", async (from, granted, to, notice) => {
    system.granted = granted;
    const wizard = useWizardSteps();
    wizard.step.value = from;
    wizard.tutorialPressed.value = true;
    await wizard.captureFailedReported();
    expect(wizard.step.value).toBe(to);
    expect(wizard.captureNotice.value).toBe(notice);
    // The tutorial already done stays done.
    if (to === from) expect(wizard.tutorialPressed.value).toBe(true);
  });
});

describe("OnboardingWizard", () => {
  async function mountWizard() {
    wrapper = mount(OnboardingWizard, {
      global: { plugins: [i18n], stubs: { AccountView: true } },
      attachTo: document.body,
    });
    await settle();
    return wrapper;
  }

  const panel = () => wrapper.get("[data-panel]").attributes("data-panel");
  const checks = () => core.callsOf("shortcut_registered").length;
  async function tick(ms = 1000) {
    await vi.advanceTimersByTimeAsync(ms);
    await settle();
  }
  async function click(selector) {
    await wrapper.get(selector).trigger("click");
    await settle();
  }
  async function pressInTutorial() {
    const text = wrapper.get("[data-tutorial-sample]").element.firstChild;
    document.getSelection().setBaseAndExtent(text, 0, text, 10);
    document.dispatchEvent(new Event("selectionchange"));
    core.emit("tutorial:pressed", null);
    await settle();
  }
  const continueDisabled = () => wrapper.get("[data-action=continue]").element.disabled;

  describe("at mount", () => {
    it("opens on the welcome while something is missing, and Get started leads to what is missing", async () => {
      await mountWizard();
      expect(panel()).toBe("welcome");
      await click("[data-action=get-started]");
      expect(panel()).toBe("accessibility");
    });

    it("Get started goes straight to the tutorial once the permission is granted", async () => {
      await mountWizard();
      system.granted = true;
      await tick();
      expect(panel()).toBe("welcome");
      await click("[data-action=get-started]");
      expect(panel()).toBe("shortcut");
    });

    it.each([
      ["macos", "ready"],
      ["linux", "welcome"],
    ])("on %s, with the permission and the chord both fine, opens on %s", async (os, expected) => {
      window.__PARLUNE__.os = os;
      system.granted = true;
      await mountWizard();
      expect(panel()).toBe(expected);
    });

    it("listens only after its first check", async () => {
      let answer;
      core.reply("shortcut_registered", () => new Promise((ok) => (answer = ok)));
      wrapper = mount(OnboardingWizard, { global: { plugins: [i18n], stubs: { AccountView: true } } });
      await settle();
      expect(core.callsOf("plugin:event|listen")).toEqual([]);
      answer(true);
      await settle();
      expect(core.callsOf("plugin:event|listen").map((a) => a.event)).toEqual([
        "shell://focus",
        "onboarding:capture-failed",
        "shell://close-requested",
      ]);
    });

    it.each([
      ["the permission check", "plugin:accessibility|check"],
      ["the chord query", "shortcut_registered"],
    ])("sets up after 5000 ms when %s never answers, counting it as failed", async (_, cmd) => {
      system.granted = true;
      core.reply(cmd, () => new Promise(() => {}));
      wrapper = mount(OnboardingWizard, { global: { plugins: [i18n], stubs: { AccountView: true } } });
      await settle();
      await tick(5000);
      expect(core.callsOf("plugin:event|listen").map((a) => a.event)).toContain("onboarding:capture-failed");
      await click("[data-action=get-started]");
      // Not granted when the check never answers; registered when the chord query never does.
      expect(panel()).toBe(cmd === "shortcut_registered" ? "shortcut" : "accessibility");
    });

    it("sets up nothing more when unmounted before its first check answered", async () => {
      let answer;
      core.reply("shortcut_registered", () => new Promise((ok) => (answer = ok)));
      wrapper = mount(OnboardingWizard, { global: { plugins: [i18n], stubs: { AccountView: true } } });
      await settle();
      wrapper.unmount();
      wrapper = null;
      answer(true);
      await settle();
      await tick(3000);
      expect(checks()).toBe(1);
      expect(core.callsOf("plugin:event|listen")).toEqual([]);
    });
  });

  describe("the resume marker", () => {
    it("brings the wizard back to the last step once, and is removed when read", async () => {
      // Without the permission the check moves the last step, not the welcome, to the permission.
      sessionStorage.setItem("onboarding-resume-step", "ready");
      await mountWizard();
      expect(panel()).toBe("accessibility");
      expect(sessionStorage.getItem("onboarding-resume-step")).toBeNull();
      wrapper.unmount();
      await mountWizard();
      expect(panel()).toBe("welcome");
    });

    it("shows the last step before the first check has answered", async () => {
      sessionStorage.setItem("onboarding-resume-step", "ready");
      core.reply("shortcut_registered", () => new Promise(() => {}));
      await mountWizard();
      expect(panel()).toBe("ready");
    });

    it("is ignored when the storage cannot be used", async () => {
      vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
        throw new Error("SecurityError");
      });
      await mountWizard();
      expect(panel()).toBe("welcome");
    });
  });

  describe("watching the system", () => {
    it("checks every 1000 ms and whenever the window gains focus", async () => {
      await mountWizard();
      const first = checks();
      await tick(999);
      expect(checks()).toBe(first);
      await tick(1);
      expect(checks()).toBe(first + 1);
      core.emit("shell://focus", true);
      await settle();
      expect(checks()).toBe(first + 2);
      core.emit("shell://focus", false);
      await settle();
      expect(checks()).toBe(first + 2);
    });

    it("checks nothing while the window is hidden, and at once when it shows again", async () => {
      await mountWizard();
      const first = checks();
      setPageVisibility("hidden");
      await tick(5000);
      expect(checks()).toBe(first);
      setPageVisibility("visible");
      await settle();
      expect(checks()).toBe(first + 1);
      await tick(1000);
      expect(checks()).toBe(first + 2);
    });

    it("revoking on the last step goes back to the permission, and granting then goes on to the tutorial", async () => {
      system.granted = true;
      sessionStorage.setItem("onboarding-resume-step", "ready");
      await mountWizard();
      expect(panel()).toBe("ready");
      system.granted = false;
      await tick();
      expect(panel()).toBe("accessibility");
      system.granted = true;
      await tick();
      expect(panel()).toBe("shortcut");
    });

    it("shows the conflict without progress dots, and Retry registers again, then checks", async () => {
      system.registered = false;
      await mountWizard();
      expect(panel()).toBe("shortcut_conflict");
      expect(wrapper.find(".progress-dots").exists()).toBe(false);
      core.reply("retry_register_shortcut", () => {
        system.registered = true;
      });
      const before = checks();
      await click("[data-action=retry]");
      expect(core.callsOf("retry_register_shortcut")).toHaveLength(1);
      expect(checks()).toBe(before + 1);
      expect(panel()).toBe("accessibility");
    });

    it("logs a failed retry and stays on the conflict", async () => {
      system.registered = false;
      core.fail("retry_register_shortcut", "the chord is held by another application");
      await mountWizard();
      await click("[data-action=retry]");
      expect(consoleError).toHaveBeenCalledWith("retry_register_shortcut failed:", "the chord is held by another application");
      expect(panel()).toBe("shortcut_conflict");
    });

    it("a failed capture on the tutorial without the permission shows the alert", async () => {
      await mountWizard();
      system.granted = true;
      await tick();
      await click("[data-action=get-started]");
      system.granted = false;
      core.emit("onboarding:capture-failed", null);
      await settle();
      expect(panel()).toBe("accessibility");
      expect(wrapper.get("[role=alert]").text()).toBe(
        "That keyboard shortcut couldn't read your selection — Parlune found no X display with XTest to copy it.",
      );
    });

    it("a failed capture on the last step keeps the user there and says what happened", async () => {
      signIn.loaded.value = true;
      signIn.signedIn.value = true;
      system.granted = true;
      sessionStorage.setItem("onboarding-resume-step", "ready");
      await mountWizard();
      core.emit("onboarding:capture-failed", null);
      await settle();
      await tick();
      expect(panel()).toBe("ready");
      expect(wrapper.get("[data-capture-failed]").text()).toBe(
        "The keyboard shortcut couldn't copy your selection, so nothing was sent. Select the text and press the keys again.",
      );
      await click("[data-action=start]");
      expect(core.callsOf("finish_onboarding")).toHaveLength(1);
    });

    it("moves the focus to the heading of each new panel", async () => {
      await mountWizard();
      await click("[data-action=get-started]");
      expect(document.activeElement).toBe(wrapper.get("[data-panel=accessibility] h1").element);
      system.granted = true;
      await tick();
      expect(panel()).toBe("shortcut");
      expect(document.activeElement).toBe(wrapper.get("[data-panel=shortcut] h1").element);
      system.registered = false;
      await tick();
      expect(document.activeElement).toBe(wrapper.get("[data-panel=shortcut_conflict] h1").element);
    });

    it("stops checking and listening at unmount", async () => {
      await mountWizard();
      wrapper.unmount();
      wrapper = null;
      await settle();
      const after = checks();
      await tick(5000);
      expect(checks()).toBe(after);
      expect(core.callsOf("plugin:event|unlisten").map((a) => a.event).sort()).toEqual([
        "onboarding:capture-failed",
        "shell://close-requested",
        "shell://focus",
      ]);
    });
  });

  describe("the tutorial step", () => {
    async function atTutorial() {
      await mountWizard();
      system.granted = true;
      await tick();
      await click("[data-action=get-started]");
      expect(panel()).toBe("shortcut");
    }

    it("keeps Continue disabled until a press, and again after coming back", async () => {
      await atTutorial();
      expect(continueDisabled()).toBe(true);
      await pressInTutorial();
      expect(continueDisabled()).toBe(false);
      system.granted = false;
      await tick();
      expect(panel()).toBe("accessibility");
      system.granted = true;
      await tick();
      expect(panel()).toBe("shortcut");
      expect(continueDisabled()).toBe(true);
    });

    it("Continue after a press leads to the last step and ends the tutorial in the core", async () => {
      await atTutorial();
      await pressInTutorial();
      await click("[data-action=continue]");
      expect(panel()).toBe("ready");
      expect(core.callsOf("set_tutorial").at(-1)).toEqual({ tutorial: null });
    });
  });

  describe("the last step", () => {
    async function atReady({ loaded = true, signedIn = false } = {}) {
      signIn.loaded.value = loaded;
      signIn.signedIn.value = signedIn;
      system.granted = true;
      sessionStorage.setItem("onboarding-resume-step", "ready");
      await mountWizard();
      expect(panel()).toBe("ready");
    }
    const view = () => wrapper.get("[data-panel=ready]").attributes("data-view");

    it("waits for the sign-in service, then says it cannot reach it after 10000 ms", async () => {
      await atReady({ loaded: false });
      expect(view()).toBe("loading");
      await tick(9999);
      expect(view()).toBe("loading");
      await tick(1);
      expect(view()).toBe("loadFailed");
      signIn.loaded.value = true;
      await settle();
      expect(view()).toBe("signedOut");
      expect(document.activeElement).toBe(wrapper.get("[data-panel=ready] h1").element);
    });

    it("Retry after a failed load marks the last step for the reload", async () => {
      await atReady({ loaded: false });
      await tick(10000);
      await click("[data-action=reload]");
      expect(sessionStorage.getItem("onboarding-resume-step")).toBe("ready");
    });

    it("signed out, embeds the account form with sign-up first and no log out, and closing does not finish", async () => {
      await atReady();
      expect(view()).toBe("signedOut");
      const form = wrapper.findComponent({ name: "AccountView" });
      expect(form.props()).toMatchObject({ hideLogout: true, defaultMode: "signup" });
      core.emit("shell://close-requested", null);
      await settle();
      expect(core.callsOf("finish_onboarding")).toEqual([]);
    });

    it.each([
      ["Start using", async () => click("[data-action=start]")],
      ["closing the window", async () => {
        core.emit("shell://close-requested", null);
        await settle();
      }],
    ])("signed in, %s finishes onboarding", async (_, act) => {
      await atReady({ signedIn: true });
      await act();
      expect(core.callsOf("finish_onboarding")).toHaveLength(1);
      expect(wrapper.emitted("finished")).toHaveLength(1);
    });

    it("stays when finishing fails", async () => {
      core.fail("finish_onboarding", "no main window");
      await atReady({ signedIn: true });
      await click("[data-action=start]");
      expect(consoleError).toHaveBeenCalledWith("finish_onboarding failed:", "no main window");
      expect(wrapper.emitted("finished")).toBeUndefined();
    });

    it("closing the window on another step does not finish", async () => {
      signIn.loaded.value = true;
      signIn.signedIn.value = true;
      await mountWizard();
      core.emit("shell://close-requested", null);
      await settle();
      expect(core.callsOf("finish_onboarding")).toEqual([]);
    });
  });

  describe("on this platform", () => {
    it("draws the chord as word caps", async () => {
      await mountWizard();
      expect(wrapper.findAll(".wizard-keys kbd").map((k) => k.text())).toEqual(["Ctrl", "Shift", "U"]);
      expect(wrapper.get(".wizard-keys").attributes("aria-label")).toBe("Ctrl Shift U");
    });

    it("names the system tray as the place where Parlune lives", async () => {
      signIn.loaded.value = true;
      signIn.signedIn.value = true;
      system.granted = true;
      sessionStorage.setItem("onboarding-resume-step", "ready");
      await mountWizard();
      expect(wrapper.text()).toContain("Parlune lives in the system tray.");
      expect(wrapper.findAll("[data-panel=ready] kbd").map((k) => k.text())).toEqual(["Ctrl", "Shift", "U"]);
    });

    it("says what is missing on X11, offers a new check and no settings page", async () => {
      await mountWizard();
      await click("[data-action=get-started]");
      expect(wrapper.get("h1").text()).toBe("Keyboard access unavailable");
      expect(wrapper.text()).toContain("Wayland-only session");
      expect(wrapper.text()).not.toContain("macOS");
      expect(wrapper.find("[data-action=open-settings]").exists()).toBe(false);
      const before = checks();
      await click("[data-action=grant]");
      expect(core.callsOf("plugin:accessibility|request")).toHaveLength(1);
      expect(checks()).toBe(before + 1);
    });

    it("on macOS keeps the permission's own wording and its settings button", async () => {
      window.__PARLUNE__.os = "macos";
      core.fail("open_accessibility_settings", "no such pane");
      await mountWizard();
      expect(wrapper.findAll(".wizard-keys kbd").map((k) => k.text())).toEqual(["⌘", "⇧", "U"]);
      await click("[data-action=get-started]");
      expect(wrapper.get("h1").text()).toBe("Allow Accessibility");
      await click("[data-action=open-settings]");
      expect(consoleError).toHaveBeenCalledWith("open_accessibility_settings failed:", "no such pane");
    });
  });
});
