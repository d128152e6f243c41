import { createApp } from "vue";
import { i18n } from "./i18n.js";
import PickerView from "./PickerView.vue";
import "../shared/common.css";
import "./picker.css";

createApp(PickerView).use(i18n).mount("#app");
