// Answers, inside the screenshot browser, the few requests the sign-in SDK makes to show
// the account and feedback pages signed out or signed in. Any other request to the
// service is answered 404, so that a missing shape shows up in the page's console.
export const SERVICE_HOST = "clerk.parlune.test";
export const PUBLISHABLE_KEY = `pk_live_${Buffer.from(`${SERVICE_HOST}$`).toString("base64")}`;

const NOW = Date.now();
const LATER = NOW + 7 * 24 * 3600 * 1000;
const EMAIL = "ana.souza@example.com";

const b64url = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");
const jwt = () =>
  `${b64url({ alg: "RS256", typ: "JWT" })}.${b64url({
    sid: "sess_1",
    sub: "user_1",
    iat: Math.floor(NOW / 1000),
    nbf: Math.floor(NOW / 1000) - 10,
    exp: Math.floor(LATER / 1000),
  })}.c2ln`;

const environment = {
  object: "environment",
  id: "env_1",
  auth_config: { object: "auth_config", id: "aac_1", single_session_mode: true },
  display_config: {
    object: "display_config",
    id: "display_config_1",
    instance_environment_type: "production",
    application_name: "Parlune",
    preferred_sign_in_strategy: "otp",
  },
  user_settings: {
    attributes: {
      email_address: {
        enabled: true,
        required: true,
        used_for_first_factor: true,
        first_factors: ["email_code"],
        verifications: ["email_code"],
        verify_at_sign_up: true,
      },
    },
    sign_in: { second_factor: { required: false } },
    sign_up: { mode: "public" },
    social: {},
    password_settings: {},
  },
  organization_settings: { enabled: false },
  maintenance_mode: false,
};

const emailAddress = {
  object: "email_address",
  id: "idn_1",
  email_address: EMAIL,
  verification: { status: "verified", strategy: "email_code" },
  linked_to: [],
};

const user = {
  object: "user",
  id: "user_1",
  primary_email_address_id: "idn_1",
  email_addresses: [emailAddress],
  phone_numbers: [],
  web3_wallets: [],
  external_accounts: [],
  created_at: NOW,
  updated_at: NOW,
};

const session = {
  object: "session",
  id: "sess_1",
  status: "active",
  expire_at: LATER,
  abandon_at: LATER,
  last_active_at: NOW,
  last_active_token: { object: "token", jwt: jwt() },
  user,
  created_at: NOW,
  updated_at: NOW,
};

const signIn = (identifier) => ({
  object: "sign_in_attempt",
  id: "sia_1",
  status: "needs_first_factor",
  identifier,
  supported_identifiers: ["email_address"],
  supported_first_factors: [{ strategy: "email_code", email_address_id: "idn_1", safe_identifier: identifier }],
  first_factor_verification: { status: "unverified", strategy: "email_code" },
  created_session_id: null,
});

function client({ signedIn, signInAttempt = null }) {
  return {
    object: "client",
    id: "client_1",
    sessions: signedIn ? [session] : [],
    sign_in: signInAttempt,
    sign_up: null,
    last_active_session_id: signedIn ? "sess_1" : null,
    created_at: NOW,
    updated_at: NOW,
  };
}

function answer(route, status, body) {
  return route.fulfill({
    status,
    contentType: "application/json",
    headers: { "access-control-allow-origin": "*", authorization: "client-token-of-the-screenshots" },
    body: JSON.stringify(body),
  });
}

/**
 * Routes the service's requests of one page. `signedIn` chooses the client's state;
 * `signInError` makes the creation of a sign-in fail with that service error body.
 */
export async function routeSignInService(page, { signedIn = false, signInError = null } = {}) {
  await page.route(`https://${SERVICE_HOST}/**`, (route) => {
    const url = new URL(route.request().url());
    const method = url.searchParams.get("_method") ?? route.request().method();
    const path = url.pathname;
    if (path === "/v1/environment") return answer(route, 200, environment);
    if (path === "/v1/client" && method === "GET") return answer(route, 200, { response: client({ signedIn }), client: null });
    if (path === "/v1/client/sign_ins" && method === "POST") {
      if (signInError) return answer(route, signInError.status, signInError.body);
      const identifier = new URLSearchParams(route.request().postData() ?? "").get("identifier") ?? EMAIL;
      const attempt = signIn(identifier);
      return answer(route, 200, { response: attempt, client: client({ signedIn, signInAttempt: attempt }) });
    }
    if (/^\/v1\/client\/sessions\/[^/]+\/(touch|tokens)/.test(path)) {
      return answer(route, 200, path.endsWith("tokens") ? { object: "token", jwt: jwt() } : { response: session, client: client({ signedIn }) });
    }
    return answer(route, 404, { errors: [{ code: "resource_not_found", message: "not in the screenshots' stand-in" }] });
  });
}
