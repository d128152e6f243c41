import { createApp } from "vue";
import { i18n, syncLocaleFromCore } from "../i18n/index.js";
import { installSignInSdk } from "./auth/signInSdk.js";
import { loadPublishableKey } from "./auth/signInConfig.js";
import App from "./App.vue";
import "../shared/common.css";
import "./main.css";

async function start() {
  const app = createApp(App).use(i18n);
  await installSignInSdk(app, await loadPublishableKey());
  app.mount("#app");
  syncLocaleFromCore();
}

start();
