import { createApp } from "vue";
import { i18n } from "./i18n.js";
import PopupView from "./PopupView.vue";
import "../shared/common.css";
import "./popup.css";

createApp(PopupView).use(i18n).mount("#app");
