import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import { i18n } from "../src/main/i18n.js";
import { signInKept } from "../src/main/auth/clientTokenStore.js";
import AccountView from "../src/main/views/AccountView.vue";
import FeedbackView from "../src/main/views/FeedbackView.vue";
import ShortcutsView from "../src/main/views/ShortcutsView.vue";
import { installFakeCore, settle } from "./fakeCore.js";
import { createFakeSdk, serviceError } from "./fakeSignInSdk.js";

const fake = vi.hoisted(() => ({ current: null }));
vi.mock("../src/main/auth/signInSdk.js", () => ({ useSignInSdk: () => fake.current.sdk }));

let core;
let wrapper;

beforeEach(() => {
  i18n.global.locale.value = "en";
  core = installFakeCore({ label: "main" });
  fake.current = createFakeSdk();
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
});

const never = () => new Promise(() => {});

function mountView(component, props = {}) {
  wrapper = mount(component, { props, global: { plugins: [i18n] }, attachTo: document.body });
  return settle();
}

describe("AccountView", () => {
  const sendButton = () => wrapper.get("[data-action=send-code]");
  const heading = () => wrapper.get(".account__heading").text();
  const errorBox = () => wrapper.find(".account__error");
  const errorRef = () => wrapper.find(".account__ref");

  async function sendCode(address = "ana@example.com") {
    await wrapper.get("input[name=email]").setValue(address);
    await sendButton().trigger("click");
    await settle();
  }

  async function verify(code = "424242") {
    await wrapper.get("input[name=code]").setValue(code);
    await wrapper.get("[data-action=verify]").trigger("click");
    await settle();
  }

  it.each([
    ["ana@example.com", true],
    ["  ana@example.com  ", true],
    ["ana@example", false],
    ["ana@@example.com", false],
    ["ana example@x.com", false],
    ["", false],
  ])("Send code for %j is allowed: %s", async (address, allowed) => {
    await mountView(AccountView);
    await wrapper.get("input[name=email]").setValue(address);
    expect(sendButton().attributes("disabled") === undefined).toBe(allowed);
  });

  it("sends a code for the trimmed address and shows the code form", async () => {
    await mountView(AccountView);
    await sendCode("  ana@example.com ");
    expect(fake.current.signIn.create).toHaveBeenCalledWith({ identifier: "ana@example.com", strategy: "email_code" });
    expect(heading()).toBe("Enter the code");
    expect(wrapper.get(".lede").text()).toBe("We sent a code to ana@example.com");
  });

  it.each([
    ["a non-ASCII local part", "josé.niño@example.com"],
    ["a right-to-left address", "مستخدم@example.com"],
  ])("sends a code for %s, which the form itself does not refuse", async (_, address) => {
    await mountView(AccountView);
    const field = wrapper.get("input[name=email]");
    await field.setValue(address);
    expect(field.attributes("dir")).toBe("auto");
    expect(wrapper.get("form").element.checkValidity()).toBe(true);
    await wrapper.get("form").trigger("submit");
    await settle();
    expect(fake.current.signIn.create).toHaveBeenCalledWith({ identifier: address, strategy: "email_code" });
  });

  it("moves the focus to the code field once a code is sent, and to the address when going back", async () => {
    await mountView(AccountView);
    await sendCode();
    expect(document.activeElement).toBe(wrapper.get("input[name=code]").element);
    await wrapper.get("[data-action=different-email]").trigger("click");
    await settle();
    expect(document.activeElement).toBe(wrapper.get("input[name=email]").element);
  });

  it("follows a sign-in request that comes after it was created", async () => {
    await mountView(AccountView, { defaultMode: "signup" });
    expect(heading()).toBe("Create your account");
    await wrapper.setProps({ signInReason: "signin_required" });
    expect(heading()).toBe("Sign in");
  });

  it("sends the code on Enter in the e-mail field", async () => {
    await mountView(AccountView);
    await wrapper.get("input[name=email]").setValue("ana@example.com");
    await wrapper.get("form").trigger("submit");
    await settle();
    expect(fake.current.signIn.create).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["signin", "Sign in", "Don't have an account?Sign up"],
    ["signup", "Create your account", "Already have an account?Sign in"],
  ])("opens in %s form mode with its heading and switch line", async (defaultMode, title, switchLine) => {
    await mountView(AccountView, { defaultMode });
    expect(heading()).toBe(title);
    expect(wrapper.get(".account__switch").text().replace(/\s+/g, "")).toBe(switchLine.replace(/\s+/g, ""));
  });

  it("opens in sign-in mode for a sign-in request, whatever the default", async () => {
    await mountView(AccountView, { defaultMode: "signup", signInReason: "signin_required" });
    expect(heading()).toBe("Sign in");
    expect(wrapper.find("[data-signin-required]").exists()).toBe(true);
  });

  it("switches to sign-up for an address without an account", async () => {
    fake.current.signIn.create.mockRejectedValue(serviceError(["form_identifier_not_found"]));
    await mountView(AccountView);
    await sendCode();
    expect(fake.current.signUp.create).toHaveBeenCalledWith({ emailAddress: "ana@example.com" });
    expect(fake.current.signUp.prepareEmailAddressVerification).toHaveBeenCalledWith({ strategy: "email_code" });
    expect(heading()).toBe("Enter the code");
    await verify("111111");
    expect(fake.current.signUp.attemptEmailAddressVerification).toHaveBeenCalledWith({ code: "111111" });
    expect(fake.current.signIn.attemptFirstFactor).not.toHaveBeenCalled();
    await wrapper.get("[data-action=log-out]").trigger("click");
    await settle();
    expect(heading()).toBe("Create your account");
  });

  it("switches to sign-in for an address that has an account", async () => {
    fake.current.signUp.create.mockRejectedValue(serviceError(["form_identifier_exists"]));
    await mountView(AccountView, { defaultMode: "signup" });
    await sendCode();
    expect(fake.current.signIn.create).toHaveBeenCalledWith({ identifier: "ana@example.com", strategy: "email_code" });
    await verify();
    expect(fake.current.signIn.attemptFirstFactor).toHaveBeenCalledWith({ strategy: "email_code", code: "424242" });
  });

  it("reports a failed fall-back with the fall-back's reference", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.current.signIn.create.mockRejectedValue(serviceError(["form_identifier_not_found"]));
    fake.current.signUp.create.mockRejectedValue(serviceError(["captcha_invalid"], 400, "tr-1"));
    await mountView(AccountView);
    await sendCode();
    expect(errorBox().text()).toContain("Couldn't send a code. Try again.");
    expect(errorRef().text()).toBe("Error code: captcha_invalid · tr-1");
    expect(heading()).toBe("Create your account");
    expect(error).toHaveBeenCalledTimes(1);
  });

  it("reports another failure to send with its reference and stays", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    fake.current.signIn.create.mockRejectedValue(serviceError([], 429));
    await mountView(AccountView);
    await sendCode();
    expect(errorRef().text()).toBe("Error code: http_429");
    expect(fake.current.signUp.create).not.toHaveBeenCalled();
    expect(sendButton().attributes("disabled")).toBeUndefined();
  });

  it("asks to wait while the SDK's resources have not loaded", async () => {
    fake.current.sdk.signUp.value = null;
    await mountView(AccountView);
    await sendCode();
    expect(errorBox().text()).toBe("Still loading — try again in a moment.");
    expect(errorRef().exists()).toBe(false);
    expect(fake.current.signIn.create).not.toHaveBeenCalled();
  });

  it("blocks a second Send code while one runs", async () => {
    let finish;
    fake.current.signIn.create.mockImplementation(() => new Promise((ok) => (finish = ok)));
    await mountView(AccountView);
    await sendCode();
    expect(sendButton().attributes("disabled")).toBeDefined();
    await wrapper.get("form").trigger("submit");
    finish();
    await settle();
    expect(fake.current.signIn.create).toHaveBeenCalledTimes(1);
  });

  it("keeps the code form for a wrong code, without a reference", async () => {
    fake.current.signIn.attemptFirstFactor.mockResolvedValue({ status: "needs_first_factor" });
    await mountView(AccountView);
    await sendCode();
    await verify("000000");
    expect(heading()).toBe("Enter the code");
    expect(errorBox().text()).toBe("That code didn't work. Try again.");
    expect(errorRef().exists()).toBe(false);
    expect(fake.current.setActive).not.toHaveBeenCalled();
  });

  it("shows http_500 as the reference when the service fails without entries", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    fake.current.signIn.attemptFirstFactor.mockRejectedValue(serviceError([], 500));
    await mountView(AccountView);
    await sendCode();
    await verify();
    expect(errorBox().text()).toContain("That code didn't work. Try again.");
    expect(errorRef().text()).toBe("Error code: http_500");
  });

  it("activates the session, shows the address and hands the token to the core", async () => {
    await mountView(AccountView);
    await sendCode(" ana@example.com");
    await verify();
    expect(fake.current.setActive).toHaveBeenCalledWith({ session: "sess_in" });
    expect(wrapper.get(".account__who").text()).toBe("Signed in as ana@example.com");
    expect(document.activeElement).toBe(wrapper.get(".account__signed-in").element);
    expect(core.callsOf("refresh_auth_token")).toEqual([{ token: "session-token-1" }]);
  });

  it("tells a signed-in user from a sign-in request that the window may close; hides Log out on request", async () => {
    fake.current.state.signedIn.value = true;
    fake.current.state.primaryEmail.value = "bo@example.com";
    await mountView(AccountView, { signInReason: "signin_required", hideLogout: true });
    expect(wrapper.find("[data-safe-to-close]").exists()).toBe(true);
    expect(wrapper.get(".account__who").text()).toBe("Signed in as bo@example.com");
    expect(wrapper.find("[data-action=log-out]").exists()).toBe(false);
  });

  it("goes back to the e-mail form, keeping the address", async () => {
    await mountView(AccountView);
    await sendCode();
    await wrapper.get("input[name=code]").setValue("12");
    await wrapper.get("[data-action=different-email]").trigger("click");
    expect(heading()).toBe("Sign in");
    expect(wrapper.get("input[name=email]").element.value).toBe("ana@example.com");
  });

  it("clears the core's token on Log out even when the SDK's sign-out fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.current.state.signedIn.value = true;
    fake.current.state.primaryEmail.value = "bo@example.com";
    fake.current.sdk.signOut.mockRejectedValue(new Error("offline"));
    await mountView(AccountView);
    await wrapper.get("[data-action=log-out]").trigger("click");
    await settle();
    expect(core.callsOf("clear_auth_token")).toHaveLength(1);
    expect(heading()).toBe("Sign in");
    expect(wrapper.get("input[name=email]").element.value).toBe("");
    expect(error).toHaveBeenCalledWith("sign-out failed:", expect.any(Error));
  });

  it("says once, signed in or not, that the sign-in is not kept when the credential store fails", async () => {
    for (const signedIn of [false, true]) {
      fake.current.state.signedIn.value = signedIn;
      signInKept.value = true;
      await mountView(AccountView);
      expect(wrapper.find("[data-sign-in-not-kept]").exists()).toBe(false);
      signInKept.value = false;
      await settle();
      expect(wrapper.findAll("[data-sign-in-not-kept]")).toHaveLength(1);
      expect(wrapper.get("[data-sign-in-not-kept]").text()).toBe(i18n.global.t("account.notKept"));
      wrapper.unmount();
      wrapper = null;
    }
    signInKept.value = true;
  });

  it("returns to signed out when the core reports auth:signed-out", async () => {
    fake.current.state.signedIn.value = true;
    await mountView(AccountView);
    core.emit("auth:signed-out");
    await settle();
    expect(fake.current.sdk.signOut).toHaveBeenCalledTimes(1);
    expect(heading()).toBe("Sign in");
    expect(core.callsOf("clear_auth_token")).toEqual([]);
  });
});

describe("FeedbackView", () => {
  const textarea = () => wrapper.get("textarea");
  const sendButton = () => wrapper.get("[data-action=send]");

  beforeEach(() => {
    fake.current.state.signedIn.value = true;
  });

  it("offers the support address while the SDK has not loaded", async () => {
    fake.current.state.loaded.value = false;
    await mountView(FeedbackView);
    expect(wrapper.get("a.feedback__mail").text()).toBe("support@parlune.app");
    expect(wrapper.find("textarea").exists()).toBe(false);
  });

  it("takes right-to-left text in its own direction", async () => {
    await mountView(FeedbackView);
    expect(textarea().attributes("dir")).toBe("auto");
  });

  it("does not send a text of blanks", async () => {
    await mountView(FeedbackView);
    await textarea().setValue("   \n ");
    expect(sendButton().attributes("disabled")).toBeDefined();
    await sendButton().trigger("click");
    await settle();
    expect(core.callsOf("submit_feedback")).toEqual([]);
  });

  it("sends the trimmed text with the chosen category and empties the field", async () => {
    await mountView(FeedbackView);
    expect(wrapper.get("[data-category=idea]").attributes("aria-pressed")).toBe("true");
    await wrapper.get("[data-category=bug]").trigger("click");
    await textarea().setValue("  The popup flickers.  ");
    await sendButton().trigger("click");
    await settle();
    expect(core.callsOf("submit_feedback")).toEqual([{ message: "The popup flickers.", category: "bug" }]);
    expect(textarea().element.value).toBe("");
    expect(wrapper.get(".feedback__status").text()).toBe("Thanks — got it.");
    expect(wrapper.get("[data-category=bug]").attributes("aria-pressed")).toBe("true");
  });

  it("keeps the text for another try when sending fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    core.fail("submit_feedback", "backend answered 503");
    await mountView(FeedbackView);
    await textarea().setValue("Hello");
    await sendButton().trigger("click");
    await settle();
    expect(wrapper.get(".feedback__status").text()).toBe("Couldn't send that. Try again.");
    expect(textarea().element.value).toBe("Hello");
  });

  it("locks the form while sending", async () => {
    let finish;
    core.reply("submit_feedback", () => new Promise((ok) => (finish = ok)));
    await mountView(FeedbackView);
    await textarea().setValue("Hello");
    await sendButton().trigger("click");
    await settle();
    expect(sendButton().text()).toBe("Sending…");
    expect(textarea().attributes("disabled")).toBeDefined();
    expect(wrapper.get("[data-category=other]").attributes("disabled")).toBeDefined();
    finish(null);
    await settle();
    expect(sendButton().text()).toBe("Send");
  });

  it("limits the text to 2000 characters", async () => {
    await mountView(FeedbackView);
    expect(textarea().attributes("maxlength")).toBe("2000");
    await textarea().setValue("x".repeat(2000));
    expect(sendButton().attributes("disabled")).toBeUndefined();
  });

  it("offers the support address as a mail link opened outside the page when signed out", async () => {
    fake.current.state.signedIn.value = false;
    await mountView(FeedbackView);
    const link = wrapper.get("a.feedback__mail");
    expect(link.attributes("href")).toBe("mailto:support@parlune.app");
    expect(link.attributes("target")).toBe("_blank");
    expect(link.attributes("rel")).toBe("noreferrer");
    await link.trigger("click", { button: 0 });
    await settle();
    expect(core.callsOf("plugin:opener|open_url")).toEqual([{ url: "mailto:support@parlune.app" }]);
    expect(wrapper.find("textarea").exists()).toBe(false);
  });
});

describe("ShortcutsView", () => {
  const quickInfo = (extra = {}) => ({ mode: "rephrase", registered: true, keys: ["Ctrl", "Shift", "R"], ...extra });
  const segment = (mode) => wrapper.get(`[data-mode=${mode}]`);

  it.each([
    [{ shortcutOk: false, accessibilityGranted: false }, "conflict"],
    [{ shortcutOk: true, accessibilityGranted: false }, "accessibility"],
    [{ shortcutOk: true, accessibilityGranted: true }, "no"],
  ])("with %o shows the %s warning", async (props, warning) => {
    await mountView(ShortcutsView, props);
    const cards = wrapper.findAll("[data-warning]");
    expect(cards.map((c) => c.attributes("data-warning"))).toEqual(warning === "no" ? [] : [warning]);
  });

  it("draws the launcher chord with Linux word caps", async () => {
    await mountView(ShortcutsView);
    const caps = wrapper.get("[data-card=launcher] .card__heading .key-caps");
    expect(caps.findAll("kbd").map((k) => k.text())).toEqual(["Ctrl", "Shift", "U"]);
    expect(caps.text().replace(/\s+/g, "")).toBe("Ctrl+Shift+U");
  });

  const quickError = () => wrapper.find("[data-quick-error]");

  it.each([
    ["fails", () => core.fail("get_quick_shortcut", "settings unreadable"), 0, "settings unreadable"],
    ["never answers", () => core.reply("get_quick_shortcut", never), 10000, "get_quick_shortcut did not answer within 10000 ms"],
  ])("says so when reading the quick record %s, and Retry reads it again", async (_, answer, wait, logged) => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    answer();
    await mountView(ShortcutsView);
    await vi.advanceTimersByTimeAsync(wait);
    await settle();
    expect(quickError().text()).toBe("Couldn't read the quick shortcut setting.");
    expect(error).toHaveBeenCalledWith("get_quick_shortcut failed:", logged);
    core.reply("get_quick_shortcut", quickInfo());
    await wrapper.get("[data-action=reload-quick]").trigger("click");
    await settle();
    expect(quickError().exists()).toBe(false);
    expect(segment("rephrase").attributes("aria-pressed")).toBe("true");
  });

  it("shows the quick record that is read late", async () => {
    vi.useFakeTimers();
    core.reply("get_quick_shortcut", () => new Promise((ok) => setTimeout(() => ok(quickInfo()), 9000)));
    await mountView(ShortcutsView);
    await vi.advanceTimersByTimeAsync(9000);
    await settle();
    expect(quickError().exists()).toBe(false);
    expect(segment("rephrase").attributes("aria-pressed")).toBe("true");
  });

  it("sends nothing for the mode that is already active", async () => {
    core.reply("get_quick_shortcut", quickInfo());
    await mountView(ShortcutsView);
    expect(segment("rephrase").attributes("aria-pressed")).toBe("true");
    await segment("rephrase").trigger("click");
    await settle();
    expect(core.callsOf("set_quick_shortcut")).toEqual([]);
  });

  it("takes the core's answer as the new record; Off sends null", async () => {
    core.reply("get_quick_shortcut", quickInfo());
    core.reply("set_quick_shortcut", ({ mode }) => quickInfo({ mode }));
    await mountView(ShortcutsView);
    await segment("null").trigger("click");
    await settle();
    expect(core.callsOf("set_quick_shortcut")).toEqual([{ mode: null }]);
    expect(segment("null").attributes("aria-pressed")).toBe("true");
  });

  it.each([
    ["fails", () => core.fail("set_quick_shortcut", "cannot write"), 0],
    ["never answers", () => core.reply("set_quick_shortcut", never), 10000],
  ])("keeps the record and says so when the choice %s", async (_, answer, wait) => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => {});
    core.reply("get_quick_shortcut", quickInfo());
    answer();
    await mountView(ShortcutsView);
    await segment("explain").trigger("click");
    await settle();
    if (wait > 0) expect(segment("explain").attributes("disabled")).toBeDefined();
    await vi.advanceTimersByTimeAsync(wait);
    await settle();
    expect(segment("rephrase").attributes("aria-pressed")).toBe("true");
    expect(segment("explain").attributes("disabled")).toBeUndefined();
    expect(quickError().text()).toBe("Couldn't change the quick shortcut. Try again.");
    core.reply("set_quick_shortcut", ({ mode }) => quickInfo({ mode }));
    await segment("explain").trigger("click");
    await settle();
    expect(quickError().exists()).toBe(false);
    expect(segment("explain").attributes("aria-pressed")).toBe("true");
  });

  it.each([
    ["linux", "Keyboard access unavailable", ["grant"], "Check again"],
    ["macos", "Accessibility permission needed", ["grant", "open-settings"], "Grant permission"],
  ])("on %s words the missing permission for the platform", async (os, title, actions, firstAction) => {
    window.__PARLUNE__.os = os;
    try {
      await mountView(ShortcutsView, { accessibilityGranted: false });
      const card = wrapper.get("[data-warning=accessibility]");
      expect(card.get("strong").text()).toBe(title);
      expect(card.findAll("button").map((b) => b.attributes("data-action"))).toEqual(actions);
      expect(card.get("button").text()).toBe(firstAction);
    } finally {
      window.__PARLUNE__.os = "linux";
    }
  });

  it.each([
    [quickInfo({ registered: false }), true],
    [quickInfo({ mode: null, registered: false }), false],
    [quickInfo(), false],
  ])("quick record %o shows the conflict line: %s", async (info, shown) => {
    core.reply("get_quick_shortcut", info);
    await mountView(ShortcutsView);
    const line = wrapper.find("[data-quick-conflict]");
    expect(line.exists()).toBe(shown);
    if (shown) {
      expect(line.text()).toBe("Another app is already using Ctrl+Shift+R, so the quick shortcut isn't working right now.");
    }
  });
});
