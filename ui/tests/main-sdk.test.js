// The real sign-in SDK, bundled as the pages bundle it, loading against a stand-in of the
// service's answers: it loads without fetching any script, and in native mode every
// request carries the native marker and the stored client token, and no cookies.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createApp, defineComponent, h } from "vue";
import { installSignInSdk, useSignInSdk } from "../src/main/auth/signInSdk.js";
import { installFakeCore } from "./fakeCore.js";

const HOST = "clerk.parlune.test";
const LIVE_KEY = `pk_live_${btoa(`${HOST}$`)}`;

const environment = {
  object: "environment",
  id: "env_1",
  auth_config: { object: "auth_config", id: "aac_1", single_session_mode: true },
  display_config: { object: "display_config", id: "dc_1", instance_environment_type: "production" },
  user_settings: { attributes: { email_address: { enabled: true, used_for_first_factor: true, first_factors: ["email_code"] } } },
  organization_settings: { enabled: false },
};
const client = { object: "client", id: "client_1", sessions: [], sign_in: null, sign_up: null, last_active_session_id: null };

let requests;
let core;
let app;

function serviceFetch(input, init = {}) {
  const url = new URL(input instanceof Request ? input.url : String(input));
  requests.push({ url, credentials: init.credentials, authorization: new Headers(init.headers).get("authorization") });
  const body = url.pathname === "/v1/environment" ? environment : { response: client, client: null };
  return Promise.resolve(
    new Response(JSON.stringify(body), {
      status: 200,
      headers: { "content-type": "application/json", authorization: "client-token-from-the-service" },
    }),
  );
}

async function startPage(key) {
  core.reply("plugin:sign_in|publishable_key", key);
  let sdk;
  const Probe = defineComponent({
    setup() {
      sdk = useSignInSdk();
      return () => h("div");
    },
  });
  app = createApp(Probe);
  await installSignInSdk(app, key);
  app.mount(document.createElement("div"));
  await vi.waitFor(() => expect(sdk.loaded.value).toBe(true), { timeout: 5000 });
  return sdk;
}

beforeEach(() => {
  requests = [];
  core = installFakeCore({ label: "main" });
  vi.stubGlobal("fetch", vi.fn(serviceFetch));
});

afterEach(() => {
  app?.unmount();
  app = null;
  delete window.Clerk;
  for (const script of document.querySelectorAll("script")) script.remove();
  vi.unstubAllGlobals();
});

describe("the bundled sign-in SDK", () => {
  it("loads in native mode from the service alone, with the stored client token and no cookies", async () => {
    core.reply("plugin:credentials|get_client_token", "client-token-stored");
    const sdk = await startPage(LIVE_KEY);
    expect(sdk.signedIn.value).toBe(false);
    expect(document.querySelector("script")).toBeNull();
    expect(requests.length).toBeGreaterThan(0);
    for (const request of requests) {
      expect(request.url.host).toBe(HOST);
      expect(request.url.searchParams.get("_is_native")).toBe("1");
      expect(request.credentials).toBe("omit");
    }
    expect(requests[0].authorization).toBe("client-token-stored");
    expect(core.callsOf("plugin:credentials|set_client_token")).toContainEqual({ token: "client-token-from-the-service" });
  });

  it("answers no token while nobody is signed in", async () => {
    const sdk = await startPage(LIVE_KEY);
    expect(await sdk.getToken({ skipCache: true })).toBeNull();
  });

  it("stays unloaded, fetching nothing, without a publishable key", async () => {
    const refused = vi.spyOn(console, "error").mockImplementation(() => {});
    let sdk;
    const Probe = defineComponent({
      setup() {
        sdk = useSignInSdk();
        return () => h("div");
      },
    });
    app = createApp(Probe);
    await installSignInSdk(app, "");
    app.mount(document.createElement("div"));
    // Where it would load the SDK, the plugin reports the missing key instead.
    await vi.waitFor(() => expect(refused).toHaveBeenCalled(), { timeout: 5000 });
    expect(sdk.loaded.value).toBe(false);
    expect(requests).toEqual([]);
    expect(document.querySelector("script")).toBeNull();
    await sdk.signOut();
  });
});
