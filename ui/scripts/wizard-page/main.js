// The onboarding wizard alone on a page, for screenshots of each of its panels.
import { createApp } from "vue";
import { i18n } from "../../src/main/i18n.js";
import OnboardingWizard from "../../src/main/onboarding/OnboardingWizard.vue";
import "../../src/shared/common.css";
import "../../src/main/main.css";
import "./page.css";

createApp(OnboardingWizard).use(i18n).mount("#app");
