import { createApp } from "vue";
import { i18n } from "../i18n/index.js";
import MainView from "./MainView.vue";
import "../shared/common.css";
import "./main.css";

createApp(MainView).use(i18n).mount("#app");
