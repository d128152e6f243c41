import { createApp } from "vue";
import { syncLocaleFromCore } from "../i18n/index.js";
import { i18n } from "./i18n.js";
import { installSignInSdk } from "./auth/signInSdk.js";
import { loadPublishableKey } from "./auth/signInConfig.js";
import { HELD_EVENTS, holdCoreEvents } from "./heldEvents.js";
import App, { APP_EVENTS } from "./App.vue";
import "../shared/common.css";
import "./main.css";

async function start() {
  // Listening comes first: the calls below may take their whole time limit.
  const events = holdCoreEvents(APP_EVENTS);
  const app = createApp(App).use(i18n).provide(HELD_EVENTS, events);
  await installSignInSdk(app, await loadPublishableKey());
  app.mount("#app");
  syncLocaleFromCore();
}

start();
