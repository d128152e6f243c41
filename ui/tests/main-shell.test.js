import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import { i18n } from "../src/main/i18n.js";
import App from "../src/main/App.vue";
import Sidebar from "../src/main/shell/Sidebar.vue";
import UpdateBanner from "../src/main/shell/UpdateBanner.vue";
import { installFakeCore, setPageVisibility, settle } from "./fakeCore.js";
import { createFakeSdk } from "./fakeSignInSdk.js";
import { HELD_EVENTS, holdCoreEvents } from "../src/main/heldEvents.js";
import { APP_EVENTS } from "../src/main/App.vue";
import { reloadPage } from "../src/main/auth/signInLoadState.js";

const fake = vi.hoisted(() => ({ current: null }));
vi.mock("../src/main/auth/signInSdk.js", () => ({ useSignInSdk: () => fake.current.sdk }));
vi.mock("../src/main/auth/signInLoadState.js", async (original) => ({ ...(await original()), reloadPage: vi.fn() }));

let core;
let wrapper;

beforeEach(() => {
  i18n.global.locale.value = "en";
  localStorage.clear();
  core = installFakeCore({ label: "main" });
  core.reply("plugin:accessibility|check", true);
  core.reply("shortcut_registered", true);
  core.reply("autostart_enabled", false);
  core.reply("plugin:app|version", "0.5.0");
  core.reply("get_quick_shortcut", { mode: null, registered: false, keys: ["Ctrl", "Shift", "R"] });
  fake.current = createFakeSdk();
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
  setPageVisibility(undefined);
});

// The wizard has its own tests: here it only has to show, and to report that it finished.
const appOptions = { global: { plugins: [i18n], stubs: { OnboardingWizard: true } }, attachTo: document.body };

async function mountApp({ onboardingFinished = true } = {}) {
  core.reply("platform_info", { os: "linux", onboardingComplete: false, onboardingFinished });
  wrapper = mount(App, appOptions);
  await settle();
}

const wizard = () => wrapper.findComponent({ name: "OnboardingWizard" });

const title = () => wrapper.get(".app-shell__title").text();
const signinLine = () => wrapper.find("[data-signin-required]");

describe("App", () => {
  it.each([
    [true, "shell"],
    [false, "onboarding"],
  ])("onboardingFinished %s shows the %s", async (finished, view) => {
    await mountApp({ onboardingFinished: finished });
    expect(wrapper.find(".app-shell").exists()).toBe(view === "shell");
    expect(wizard().exists()).toBe(view === "onboarding");
  });

  it("shows the wizard when platform_info fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    core.fail("platform_info", "no platform");
    wrapper = mount(App, appOptions);
    await settle();
    expect(wizard().exists()).toBe(true);
    expect(error).toHaveBeenCalledWith("platform_info failed:", "no platform");
  });

  it.each([
    ["never answers", () => new Promise(() => {}), "onboarding"],
    ["answers late", () => new Promise((ok) => setTimeout(() => ok({ onboardingFinished: true }), 4900)), "shell"],
  ])("when platform_info %s, shows the %s after at most 5000 ms", async (_, answer, view) => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    core.reply("platform_info", answer);
    wrapper = mount(App, appOptions);
    await settle();
    expect(wrapper.find(".app__view").element.children).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(5000);
    await settle();
    expect(wrapper.find(".app-shell").exists()).toBe(view === "shell");
    expect(wizard().exists()).toBe(view === "onboarding");
    if (view === "onboarding") expect(error).toHaveBeenCalledWith("platform_info failed:", "platform_info did not answer within 5000 ms");
  });

  it("answers the events that came while the page was starting, once it has mounted", async () => {
    fake.current.state.signedIn.value = true;
    const events = holdCoreEvents(APP_EVENTS);
    await settle();
    core.emit("app:navigate", { page: "feedback" });
    core.emit("auth:force-refresh", { requestId: 7 });
    core.emit("auth:refresh-request");
    await settle();
    expect(core.callsOf("resolve_force_refresh")).toEqual([]);
    core.reply("platform_info", { onboardingFinished: true });
    wrapper = mount(App, { ...appOptions, global: { ...appOptions.global, provide: { [HELD_EVENTS]: events } } });
    await settle();
    expect(title()).toBe("Feedback");
    expect(core.callsOf("resolve_force_refresh")).toEqual([{ requestId: 7, token: "session-token-1" }]);
    // One push at start, one for the held request.
    expect(core.callsOf("refresh_auth_token")).toHaveLength(2);
    const listens = core.callsOf("plugin:event|listen").filter((a) => APP_EVENTS.includes(a.event));
    expect(listens).toHaveLength(APP_EVENTS.length);
  });

  it("drops app:navigate while the wizard shows", async () => {
    await mountApp({ onboardingFinished: false });
    core.emit("app:navigate", { page: "account", reason: "signin_required" });
    await settle();
    expect(wrapper.find(".app-shell").exists()).toBe(false);
    wizard().vm.$emit("finished");
    await settle();
    expect(title()).toBe("Account");
    expect(signinLine().exists()).toBe(false);
  });

  it("opens the page app:navigate names, with the sign-in request line for its reason", async () => {
    await mountApp();
    core.emit("app:navigate", { page: "shortcuts" });
    await settle();
    expect(title()).toBe("Shortcuts");
    core.emit("app:navigate", { page: "account", reason: "signin_required" });
    await settle();
    expect(title()).toBe("Account");
    expect(signinLine().text()).toBe("Sign in to use the Rephrase/Explain keyboard shortcuts.");
  });

  it("opens the page of an app:navigate that arrives before platform_info answers", async () => {
    let answer;
    core.reply("platform_info", () => new Promise((resolve) => (answer = resolve)));
    wrapper = mount(App, appOptions);
    await settle();
    core.emit("app:navigate", { page: "account", reason: "signin_required" });
    await settle();
    answer({ os: "linux", onboardingComplete: true, onboardingFinished: true });
    await settle();
    expect(title()).toBe("Account");
    expect(signinLine().exists()).toBe(true);
  });

  it("clears the sign-in request when another page is chosen", async () => {
    await mountApp();
    core.emit("app:navigate", { page: "account", reason: "signin_required" });
    await settle();
    await wrapper.get("[data-page=feedback]").trigger("click");
    expect(title()).toBe("Feedback");
    await wrapper.get("[data-page=account]").trigger("click");
    await settle();
    expect(signinLine().exists()).toBe(false);
  });

  it("clears the sign-in request on auth:signed-out", async () => {
    await mountApp();
    core.emit("app:navigate", { page: "account", reason: "signin_required" });
    await settle();
    core.emit("auth:signed-out");
    await settle();
    expect(signinLine().exists()).toBe(false);
  });

  it("hands the core the token of a signed-in user at start and on each refresh request", async () => {
    fake.current.state.signedIn.value = true;
    await mountApp();
    expect(core.callsOf("refresh_auth_token")).toEqual([{ token: "session-token-1" }]);
    fake.current.state.token = "session-token-2";
    core.emit("auth:refresh-request");
    await settle();
    expect(core.callsOf("refresh_auth_token")).toEqual([{ token: "session-token-1" }, { token: "session-token-2" }]);
  });

  it.each([
    [true, "session-token-1"],
    [false, null],
  ])("answers a forced refresh (signed in: %s) with the token or null", async (signedIn, token) => {
    fake.current.state.signedIn.value = signedIn;
    await mountApp();
    core.emit("auth:force-refresh", { requestId: 41 });
    await settle();
    expect(core.callsOf("resolve_force_refresh")).toEqual([{ requestId: 41, token }]);
  });

  it("removes its listeners at unmount", async () => {
    await mountApp();
    wrapper.unmount();
    wrapper = null;
    await settle();
    const unlistened = core.callsOf("plugin:event|unlisten").map((a) => a.event);
    for (const name of ["app:navigate", "auth:refresh-request", "auth:force-refresh", "auth:signed-out", "update:available"]) {
      expect(unlistened).toContain(name);
    }
  });
});

describe("AppShell state", () => {
  const dot = () => wrapper.find("[data-warning-dot]");

  it.each([
    ["both fine", {}, false],
    ["the chord unregistered", { shortcut: false }, true],
    ["the permission missing", { granted: false }, true],
    ["a failing permission check", { checkFails: true }, true],
    ["a failing shortcut_registered", { registeredFails: true }, false],
  ])("%s: warning dot %s", async (_, { shortcut = true, granted = true, checkFails, registeredFails }, warning) => {
    core.reply("shortcut_registered", shortcut);
    core.reply("plugin:accessibility|check", granted);
    if (checkFails) core.fail("plugin:accessibility|check", "no display");
    if (registeredFails) core.fail("shortcut_registered", "gone");
    await mountApp();
    expect(dot().exists()).toBe(warning);
  });

  it("refreshes every second and on focus, and stops at unmount", async () => {
    vi.useFakeTimers();
    await mountApp();
    const count = () => core.callsOf("shortcut_registered").length;
    const before = count();
    await vi.advanceTimersByTimeAsync(2000);
    expect(count()).toBe(before + 2);
    core.emit("shell://focus", true);
    await settle();
    expect(count()).toBe(before + 3);
    core.emit("shell://focus", false);
    await settle();
    expect(count()).toBe(before + 3);
    wrapper.unmount();
    wrapper = null;
    await vi.advanceTimersByTimeAsync(3000);
    expect(count()).toBe(before + 3);
  });

  it("refreshes nothing while the window is hidden, and at once when it shows again", async () => {
    vi.useFakeTimers();
    // The main window starts hidden in the tray once the user is set up.
    setPageVisibility("hidden");
    await mountApp();
    const count = () => core.callsOf("shortcut_registered").length;
    // Past the sign-in service's time limit, the one time-out of the page's start.
    await vi.advanceTimersByTimeAsync(10000);
    expect(count()).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
    setPageVisibility("visible");
    await settle();
    expect(count()).toBe(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(count()).toBe(3);
    setPageVisibility("hidden");
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(5000);
    expect(count()).toBe(3);
  });

  it("retries the chord from the shortcuts page and shows the new state", async () => {
    core.reply("shortcut_registered", false);
    await mountApp();
    await wrapper.get("[data-page=shortcuts]").trigger("click");
    await settle();
    core.reply("retry_register_shortcut", () => {
      core.reply("shortcut_registered", true);
      return true;
    });
    await wrapper.get("[data-action=retry]").trigger("click");
    await settle();
    expect(core.callsOf("retry_register_shortcut")).toHaveLength(1);
    expect(wrapper.find("[data-warning]").exists()).toBe(false);
    expect(dot().exists()).toBe(false);
  });

  it("asks for the permission, ignoring a failure, and logs a failed settings opening", async () => {
    window.__PARLUNE__.os = "macos";
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    core.reply("plugin:accessibility|check", false);
    core.fail("plugin:accessibility|request", "not supported");
    core.fail("open_accessibility_settings", "no settings page on this platform");
    await mountApp();
    await wrapper.get("[data-page=shortcuts]").trigger("click");
    await settle();
    const checks = core.callsOf("plugin:accessibility|check").length;
    await wrapper.get("[data-action=grant]").trigger("click");
    await settle();
    expect(core.callsOf("plugin:accessibility|check").length).toBe(checks + 1);
    await wrapper.get("[data-action=open-settings]").trigger("click");
    await settle();
    expect(error).toHaveBeenCalledWith("open_accessibility_settings failed:", "no settings page on this platform");
    expect(error).toHaveBeenCalledTimes(1);
    window.__PARLUNE__.os = "linux";
  });

  it("says on the page it shows that a capture failed, until dismissed", async () => {
    await mountApp();
    await wrapper.get("[data-page=shortcuts]").trigger("click");
    core.emit("onboarding:capture-failed", null);
    await settle();
    expect(title()).toBe("Shortcuts");
    const notice = wrapper.get("[data-capture-failed]");
    expect(notice.attributes("role")).toBe("alert");
    expect(notice.text()).toContain("The keyboard shortcut couldn't copy your selection");
    await wrapper.get("[data-action=dismiss-capture-failed]").trigger("click");
    expect(wrapper.find("[data-capture-failed]").exists()).toBe(false);
  });

  it("forgets a failed capture once the window is hidden", async () => {
    await mountApp();
    core.emit("onboarding:capture-failed", null);
    await settle();
    core.emit("main:hidden", null);
    await settle();
    expect(wrapper.find("[data-capture-failed]").exists()).toBe(false);
  });
});

describe("the account page without the sign-in service", () => {
  const unavailable = () => wrapper.find("[data-sign-in-unavailable]");

  it("says it is connecting, then after 10000 ms that it cannot reach the service, with Retry", async () => {
    vi.useFakeTimers();
    fake.current.state.loaded.value = false;
    await mountApp();
    expect(unavailable().attributes("data-state")).toBe("loading");
    expect(unavailable().text()).toBe("Connecting to your account…");
    await vi.advanceTimersByTimeAsync(10000);
    await settle();
    expect(unavailable().attributes("data-state")).toBe("failed");
    expect(unavailable().get("h2").text()).toBe("Can't reach the sign-in service");
    await unavailable().get("[data-action=reload]").trigger("click");
    expect(reloadPage).toHaveBeenCalledTimes(1);
  });

  it("gives way to the form when the SDK loads late", async () => {
    vi.useFakeTimers();
    fake.current.state.loaded.value = false;
    await mountApp();
    await vi.advanceTimersByTimeAsync(10000);
    fake.current.state.loaded.value = true;
    await settle();
    expect(unavailable().exists()).toBe(false);
    expect(wrapper.find("input[name=email]").exists()).toBe(true);
  });
});

describe("switching pages", () => {
  const show = async (page) => {
    await wrapper.get(`[data-page=${page}]`).trigger("click");
    await settle();
  };

  it("keeps a feedback draft", async () => {
    fake.current.state.signedIn.value = true;
    await mountApp();
    await show("feedback");
    await wrapper.get("textarea").setValue("Half a thought");
    await show("shortcuts");
    await show("feedback");
    expect(wrapper.get("textarea").element.value).toBe("Half a thought");
  });

  it("keeps a sign-in code on its way, and the code typed so far", async () => {
    await mountApp();
    await wrapper.get("input[name=email]").setValue("ana@example.com");
    await wrapper.get("[data-action=send-code]").trigger("click");
    await settle();
    await wrapper.get("input[name=code]").setValue("424");
    await show("feedback");
    await show("account");
    expect(wrapper.get("input[name=code]").element.value).toBe("424");
    expect(wrapper.get(".account__heading").text()).toBe("Enter the code");
  });

  it("reads the quick shortcut again on each visit", async () => {
    await mountApp();
    await show("shortcuts");
    await show("account");
    await show("shortcuts");
    expect(core.callsOf("get_quick_shortcut")).toHaveLength(2);
  });
});

describe("Sidebar", () => {
  async function mountSidebar() {
    wrapper = mount(Sidebar, { props: { page: "account", warning: false }, global: { plugins: [i18n] } });
    await settle();
  }
  const checkbox = () => wrapper.find(".sidebar__autostart input");

  it("shows the version and the open-at-login state", async () => {
    core.reply("autostart_enabled", true);
    await mountSidebar();
    expect(wrapper.get(".sidebar__version").text()).toBe("v0.5.0");
    expect(checkbox().element.checked).toBe(true);
  });

  it("leaves out the controls whose query fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    core.fail("autostart_enabled", "no config dir");
    core.fail("plugin:app|version", "unknown");
    await mountSidebar();
    expect(checkbox().exists()).toBe(false);
    expect(wrapper.find(".sidebar__version").exists()).toBe(false);
  });

  it("puts the checkbox back when set_autostart fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    core.fail("set_autostart", "cannot write the autostart entry");
    await mountSidebar();
    await checkbox().setValue(true);
    await settle();
    expect(core.callsOf("set_autostart")).toEqual([{ enabled: true }]);
    expect(checkbox().element.checked).toBe(false);
    expect(warn).toHaveBeenCalledWith("set_autostart failed:", "cannot write the autostart entry");
  });

  it("keeps the new value when set_autostart succeeds, and reads it again on focus", async () => {
    await mountSidebar();
    await checkbox().setValue(true);
    await settle();
    expect(checkbox().element.checked).toBe(true);
    core.reply("autostart_enabled", false);
    core.emit("shell://focus", true);
    await settle();
    expect(checkbox().element.checked).toBe(false);
  });

  it("switches the language through the page locale", async () => {
    await mountSidebar();
    await wrapper.get("select").setValue("pt-BR");
    await settle();
    expect(i18n.global.locale.value).toBe("pt-BR");
    expect(core.callsOf("set_locale")).toEqual([{ locale: "pt-BR" }]);
    expect(wrapper.get("[data-page=shortcuts]").text()).toBe("Atalhos");
  });

  it("emits the chosen page", async () => {
    await mountSidebar();
    await wrapper.get("[data-page=shortcuts]").trigger("click");
    expect(wrapper.emitted("navigate")).toEqual([["shortcuts"]]);
  });
});

describe("UpdateBanner", () => {
  async function mountBanner(check = null) {
    core.reply("check_for_update", check);
    wrapper = mount(UpdateBanner, { global: { plugins: [i18n] } });
    await settle();
  }
  const text = () => wrapper.find(".update-banner__text");
  const offer = async (version) => {
    core.emit("update:available", { version, notes: "", pubDate: null });
    await settle();
  };

  it("stays hidden without an update and offers the one check_for_update finds", async () => {
    await mountBanner();
    expect(text().exists()).toBe(false);
    wrapper.unmount();
    await mountBanner({ version: "0.6.0" });
    expect(text().text()).toBe("Version 0.6.0 is available.");
  });

  it("keeps a dismissed version hidden and shows a newer one", async () => {
    await mountBanner();
    await offer("0.6.0");
    await wrapper.get("[data-action=dismiss]").trigger("click");
    await offer("0.6.0");
    expect(text().exists()).toBe(false);
    await offer("0.6.1");
    expect(text().text()).toBe("Version 0.6.1 is available.");
  });

  const detail = () => wrapper.find(".update-banner__detail");
  const failed = async (reason, detailText, version = "0.6.0") => {
    core.emit("update:install-failed", { version, reason, detail: detailText });
    await settle();
  };

  it("installs the offered version and shows a failure's reason with the core's text beneath", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    core.reply("install_update", async () => {
      core.emit("update:install-failed", {
        version: "0.6.0",
        reason: "refused",
        detail: "update refused: signature: does not match the file",
      });
      throw "update refused: signature: does not match the file";
    });
    await mountBanner({ version: "0.6.0" });
    await wrapper.get("[data-action=install]").trigger("click");
    await settle();
    expect(core.callsOf("install_update")).toEqual([{ version: "0.6.0" }]);
    expect(wrapper.get(".update-banner").classes()).toContain("is-error");
    expect(text().text()).toContain("The download is not a genuine Parlune release, so nothing was installed.");
    expect(detail().text()).toBe("update refused: signature: does not match the file");
    expect(error).toHaveBeenCalledWith("install_update failed:", "update refused: signature: does not match the file");

    core.reply("install_update", () => new Promise(() => {}));
    await wrapper.get("[data-action=retry]").trigger("click");
    await settle();
    expect(core.callsOf("install_update")).toHaveLength(2);
    expect(text().text()).toBe("Downloading the update…");
  });

  it("stands in with a general reason when only the answer tells of the failure", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    core.fail("install_update", "the updater plugin is not registered");
    await mountBanner({ version: "0.6.0" });
    await wrapper.get("[data-action=install]").trigger("click");
    await settle();
    expect(text().text()).toContain("The update failed.");
    expect(detail().text()).toBe("the updater plugin is not registered");
    // The reason that follows the answer replaces the stand-in.
    await failed("write", "cannot install the update: cannot write beside /opt/parlune: Read-only file system");
    expect(text().text()).toContain("The update could not be saved where Parlune is installed.");
  });

  it("shows the failure of an installation started from the tray, in the page's language", async () => {
    await mountBanner({ version: "0.6.0" });
    i18n.global.locale.value = "es";
    await failed("download", "Download request failed with status: 503");
    expect(text().text()).toContain("No se pudo descargar la actualización.");
    expect(text().text()).not.toContain("La actualización falló —");
    expect(detail().text()).toBe("Download request failed with status: 503");
    expect(wrapper.find("[data-action=retry]").exists()).toBe(true);
    i18n.global.locale.value = "en";
  });

  it("offers the version the host now gives, and nothing to retry for a withdrawn one", async () => {
    core.reply("install_update", () => new Promise(() => {}));
    await mountBanner({ version: "0.5.0" });
    await wrapper.get("[data-action=install]").trigger("click");
    await offer("0.6.0");
    await failed("changed", "the update host now offers 0.6.0 in place of 0.5.0", "0.5.0");
    expect(text().text()).toContain("Version 0.6.0 is now offered instead.");
    await wrapper.get("[data-action=install]").trigger("click");
    expect(core.callsOf("install_update")).toEqual([{ version: "0.5.0" }, { version: "0.6.0" }]);

    await failed("withdrawn", "the update host no longer offers 0.6.0");
    expect(text().text()).toContain("This update is no longer offered.");
    expect(wrapper.find("[data-action=retry]").exists()).toBe(false);
    expect(wrapper.find("[data-action=install]").exists()).toBe(false);
    expect(wrapper.find("[data-action=dismiss]").exists()).toBe(true);
  });

  it("keeps a newer offer when an earlier check answers late", async () => {
    let answerCheck;
    core.reply("check_for_update", () => new Promise((resolve) => (answerCheck = resolve)));
    wrapper = mount(UpdateBanner, { global: { plugins: [i18n] } });
    await settle();
    await offer("0.5.1");
    answerCheck({ version: "0.5.0" });
    await settle();
    expect(text().text()).toBe("Version 0.5.1 is available.");
  });

  it("stays installing when an offer comes in meanwhile", async () => {
    core.reply("install_update", () => new Promise(() => {}));
    await mountBanner({ version: "0.6.0" });
    await wrapper.get("[data-action=install]").trigger("click");
    await offer("0.6.1");
    expect(text().text()).toBe("Downloading the update…");
    const button = wrapper.get(".update-banner__primary");
    expect(button.text()).toBe("Installing…");
    expect(button.attributes("disabled")).toBeDefined();
    expect(wrapper.find("[data-action=dismiss]").exists()).toBe(false);
  });

  it("only logs a failed check", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    core.fail("check_for_update", "offline");
    wrapper = mount(UpdateBanner, { global: { plugins: [i18n] } });
    await settle();
    expect(text().exists()).toBe(false);
    expect(warn).toHaveBeenCalledWith("check_for_update failed:", "offline");
  });
});
