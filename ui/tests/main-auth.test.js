import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ref } from "vue";
import { createClientTokenStore } from "../src/main/auth/clientTokenStore.js";
import { installNativeRequestHooks } from "../src/main/auth/nativeRequests.js";
import { errorReference, hasErrorCode } from "../src/main/auth/serviceErrors.js";
import { isNativeKey, loadPublishableKey } from "../src/main/auth/signInConfig.js";
import { fetchFreshToken, pushTokenToCore } from "../src/main/auth/tokenBridge.js";
import { installFakeCore, settle } from "./fakeCore.js";
import { serviceError } from "./fakeSignInSdk.js";

let core;

beforeEach(() => {
  core = installFakeCore({ label: "main" });
});

afterEach(() => {
  vi.useRealTimers();
});

const never = () => new Promise(() => {});
const after = (ms, value) => () => new Promise((ok) => setTimeout(() => ok(value), ms));

/** Runs `start` under fake timers, letting `ms` pass, and answers what it settled with. */
async function within(ms, start) {
  vi.useFakeTimers();
  const result = start();
  await vi.advanceTimersByTimeAsync(ms);
  return result;
}

// The SDK's browser client as the hooks see it: it collects them and runs them around a request.
function fakeClerk() {
  const before = [];
  const after = [];
  return {
    __internal_onBeforeRequest: (hook) => before.push(hook),
    __internal_onAfterResponse: (hook) => after.push(hook),
    loaded: false,
    async request(url, responseHeaders = {}, status = 200) {
      const request = { url: new URL(url), headers: new Headers(), credentials: undefined };
      for (const hook of before) await hook(request);
      const response = new Response("{}", { headers: responseHeaders, status });
      for (const hook of after) await hook(request, response);
      return request;
    },
  };
}

describe("native-mode requests", () => {
  it("sends no cookies, marks the request native and carries no token before one is stored", async () => {
    const clerk = fakeClerk();
    const store = createClientTokenStore();
    await store.load();
    installNativeRequestHooks(clerk, store);
    const request = await clerk.request("https://clerk.example.test/v1/client?__clerk_api_version=1");
    expect(request.credentials).toBe("omit");
    expect(request.url.searchParams.get("_is_native")).toBe("1");
    expect(request.url.searchParams.get("__clerk_api_version")).toBe("1");
    expect(request.headers.has("authorization")).toBe(false);
  });

  it("stores the token a response hands out and sends it with the next request", async () => {
    core.reply("plugin:credentials|get_client_token", "client-old");
    const clerk = fakeClerk();
    const store = createClientTokenStore();
    await store.load();
    installNativeRequestHooks(clerk, store);
    const first = await clerk.request("https://clerk.example.test/v1/environment", { authorization: "client-new" });
    expect(first.headers.get("authorization")).toBe("client-old");
    const second = await clerk.request("https://clerk.example.test/v1/client");
    expect(second.headers.get("authorization")).toBe("client-new");
    expect(core.callsOf("plugin:credentials|set_client_token")).toEqual([{ token: "client-new" }]);
  });

  it("does not write the store again for the token it already holds", async () => {
    core.reply("plugin:credentials|get_client_token", "client-1");
    const clerk = fakeClerk();
    const store = createClientTokenStore();
    await store.load();
    installNativeRequestHooks(clerk, store);
    await clerk.request("https://clerk.example.test/v1/client", { authorization: "client-1" });
    expect(core.callsOf("plugin:credentials|set_client_token")).toEqual([]);
  });

  it("completes the request and keeps the new token when the store refuses it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    core.fail("plugin:credentials|set_client_token", "no Secret Service");
    const clerk = fakeClerk();
    const store = createClientTokenStore();
    await store.load();
    installNativeRequestHooks(clerk, store);
    await clerk.request("https://clerk.example.test/v1/client", { authorization: "client-2" });
    const next = await clerk.request("https://clerk.example.test/v1/client");
    expect(next.headers.get("authorization")).toBe("client-2");
    expect(warn).toHaveBeenCalledWith("plugin:credentials|set_client_token failed:", "no Secret Service");
    expect(JSON.stringify(warn.mock.calls)).not.toContain("client-2");
  });

  it.each([
    ["8,000 bytes, past what the service takes in a header", "t".repeat(8000)],
    ["a NUL inside", "nul\0after"],
    ["a line break inside", "line\nbreak"],
    ["a character outside Latin-1", "euro-\u20ac"],
  ])("drops a stored token that cannot be sent: %s", async (_, stored) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    core.reply("plugin:credentials|get_client_token", stored);
    const clerk = fakeClerk();
    const store = createClientTokenStore();
    expect(await store.load()).toBeNull();
    expect(core.callsOf("plugin:credentials|delete_client_token")).toHaveLength(1);
    installNativeRequestHooks(clerk, store);
    const request = await clerk.request("https://clerk.example.test/v1/environment");
    expect(request.headers.has("authorization")).toBe(false);
  });

  it("keeps no token from the service that could not be sent back", async () => {
    const clerk = fakeClerk();
    const store = createClientTokenStore();
    await store.load();
    installNativeRequestHooks(clerk, store);
    await clerk.request("https://clerk.example.test/v1/client", { authorization: "x".repeat(5000) });
    expect(core.callsOf("plugin:credentials|set_client_token")).toEqual([]);
    expect((await clerk.request("https://clerk.example.test/v1/client")).headers.has("authorization")).toBe(false);
  });

  it.each([
    ["/v1/environment", 431, true],
    ["/v1/client", 401, true],
    ["/v1/client", 400, true],
    ["/v1/client", 500, false],
    ["/v1/client/sign_ins", 401, false],
  ])("a token refused on %s with %i is dropped: %s", async (path, status, dropped) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    core.reply("plugin:credentials|get_client_token", "client-refused");
    const clerk = fakeClerk();
    const store = createClientTokenStore();
    await store.load();
    const restart = vi.fn();
    installNativeRequestHooks(clerk, store, restart);
    await clerk.request(`https://clerk.example.test${path}`, {}, status);
    expect(core.callsOf("plugin:credentials|delete_client_token")).toHaveLength(dropped ? 1 : 0);
    // The SDK loads only once: a start afresh loads it again, now without the token.
    expect(restart).toHaveBeenCalledTimes(dropped ? 1 : 0);
    const next = await clerk.request("https://clerk.example.test/v1/client");
    expect(next.headers.get("authorization")).toBe(dropped ? null : "client-refused");
  });

  it("drops a refused token without a fresh start once the SDK has loaded, or when the store keeps it", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    core.reply("plugin:credentials|get_client_token", "client-refused");
    for (const [loaded, deleteFails] of [[true, false], [false, true]]) {
      if (deleteFails) core.fail("plugin:credentials|delete_client_token", "locked");
      const clerk = fakeClerk();
      clerk.loaded = loaded;
      const store = createClientTokenStore();
      await store.load();
      const restart = vi.fn();
      installNativeRequestHooks(clerk, store, restart);
      await clerk.request("https://clerk.example.test/v1/client", {}, 401);
      expect(restart).not.toHaveBeenCalled();
      expect(store.current()).toBeNull();
    }
  });

  it.each([
    ["cannot be read", "plugin:credentials|get_client_token"],
    ["cannot store", "plugin:credentials|set_client_token"],
  ])("leaves a store that %s alone from then on, and says the sign-in is not kept", async (_, failing) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    core.fail(failing, "the credential store did not answer within 3 s to read a secret");
    const kept = ref(true);
    const clerk = fakeClerk();
    const store = createClientTokenStore(undefined, kept);
    await store.load();
    installNativeRequestHooks(clerk, store);
    await clerk.request("https://clerk.example.test/v1/client", { authorization: "client-a" });
    await clerk.request("https://clerk.example.test/v1/client", { authorization: "client-b" });
    expect(kept.value).toBe(false);
    const storeCalls = core.commands().filter((cmd) => cmd.startsWith("plugin:credentials|"));
    expect(storeCalls.filter((cmd) => cmd === failing)).toHaveLength(1);
    expect(storeCalls).toHaveLength(failing.endsWith("get_client_token") ? 1 : 2);
    // Sign-in still works: the token lives on in memory.
    expect((await clerk.request("https://clerk.example.test/v1/client")).headers.get("authorization")).toBe("client-b");
  });

  it("starts without a token when the credential store cannot be read", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    core.fail("plugin:credentials|get_client_token", "no Secret Service");
    const store = createClientTokenStore();
    expect(await store.load()).toBeNull();
    expect(warn).toHaveBeenCalledWith("plugin:credentials|get_client_token failed:", "no Secret Service");
  });

  it("starts without a token after 10000 ms when the store never answers, and stores no new one over it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    core.reply("plugin:credentials|get_client_token", never);
    const store = createClientTokenStore();
    expect(await within(10000, () => store.load())).toBeNull();
    expect(warn).toHaveBeenCalledWith(
      "plugin:credentials|get_client_token failed:",
      "plugin:credentials|get_client_token did not answer within 10000 ms",
    );
    // The user's stored session may still be there for the next start.
    await store.save("client-new");
    expect(store.current()).toBe("client-new");
    expect(core.callsOf("plugin:credentials|set_client_token")).toEqual([]);
  });

  it("takes a token that the store answers late, within its time", async () => {
    core.reply("plugin:credentials|get_client_token", after(9000, "client-late"));
    const store = createClientTokenStore();
    expect(await within(9000, () => store.load())).toBe("client-late");
  });
});

describe("sign-in configuration", () => {
  it.each([
    ["pk_live_Y2xlcmsuZXhhbXBsZS50ZXN0JA", true],
    ["pk_test_Y2xlcmsuZXhhbXBsZS50ZXN0JA", false],
    ["", false],
    [null, false],
  ])("key %j is native: %s", (key, native) => {
    expect(isNativeKey(key)).toBe(native);
  });

  it("takes the key from the shell, or none when the shell has none", async () => {
    core.reply("plugin:sign_in|publishable_key", "pk_live_abc");
    expect(await loadPublishableKey()).toBe("pk_live_abc");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    core.fail("plugin:sign_in|publishable_key", "not allowed in this window");
    expect(await loadPublishableKey()).toBe("");
    expect(error).toHaveBeenCalledWith("plugin:sign_in|publishable_key failed:", "not allowed in this window");
  });

  it.each([
    ["never answers", never, ""],
    ["answers late", after(4900, "pk_live_late"), "pk_live_late"],
  ])("when the shell %s, the key after 5000 ms is %j", async (_, answer, key) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    core.reply("plugin:sign_in|publishable_key", answer);
    expect(await within(5000, () => loadPublishableKey())).toBe(key);
    expect(error).toHaveBeenCalledTimes(key ? 0 : 1);
  });
});

describe("token bridge", () => {
  it("asks for a fresh token and hands it to the core", async () => {
    const getToken = vi.fn(async () => "jwt-1");
    await pushTokenToCore(getToken);
    expect(getToken).toHaveBeenCalledWith({ skipCache: true });
    expect(core.callsOf("refresh_auth_token")).toEqual([{ token: "jwt-1" }]);
  });

  it.each([
    ["nobody signed in", async () => null],
    ["an empty token", async () => ""],
  ])("calls nothing for %s", async (_, getToken) => {
    await pushTokenToCore(getToken);
    expect(core.commands()).toEqual([]);
  });

  it("logs a failing query or core call and goes on", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await pushTokenToCore(async () => {
      throw new Error("offline");
    });
    core.fail("refresh_auth_token", "token is empty");
    await pushTokenToCore(async () => "jwt-2");
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it("answers a fresh token, or null when there is none or the query fails", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await fetchFreshToken(async () => "jwt-3")).toBe("jwt-3");
    expect(await fetchFreshToken(async () => null)).toBeNull();
    expect(
      await fetchFreshToken(async () => {
        throw new Error("offline");
      }),
    ).toBeNull();
    await settle();
  });
});

describe("service errors", () => {
  const runtimeError = Object.assign(new Error("network"), { code: "network_error" });
  class CustomError extends Error {
    name = "CustomError";
  }
  it.each([
    ["codes joined", serviceError(["form_code_incorrect", "too_many"], 422), "form_code_incorrect,too_many"],
    ["status without entries", serviceError([], 500), "http_500"],
    ["trace id appended", serviceError(["form_code_incorrect"], 422, "trace-9"), "form_code_incorrect · trace-9"],
    ["an SDK error with a code", runtimeError, "network_error"],
    ["another error", new CustomError("x"), "CustomError"],
    ["a plain TypeError", new TypeError("x"), "TypeError"],
    ["not an error", "boom", "unknown"],
    ["nothing", undefined, "unknown"],
  ])("reference for %s", (_, err, ref) => {
    expect(errorReference(err)).toBe(ref);
  });

  it("finds a code among the entries of a service error only", () => {
    expect(hasErrorCode(serviceError(["a", "form_identifier_exists"]), "form_identifier_exists")).toBe(true);
    expect(hasErrorCode(serviceError(["a"]), "form_identifier_exists")).toBe(false);
    expect(hasErrorCode(Object.assign(new Error(), { code: "form_identifier_exists" }), "form_identifier_exists")).toBe(false);
  });
});
