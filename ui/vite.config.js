import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";
import { resolve } from "node:path";
import pageTexts from "./scripts/pageTexts.mjs";
import passwordDictionaries from "./scripts/passwordDictionaries.mjs";

const here = import.meta.dirname;

// The pages served by the development server get the built pages' policy, loosened only where the
// server itself needs it: the style elements it injects and its update socket. The sign-in service's
// origin comes from the publishable key in the environment ("pk_live_" + base64 of "<host>$"), the
// one the application is started with; without one the pages talk to nothing else.
function devServerPolicy() {
  const key = process.env.PARLUNE_SIGNIN_PUBLISHABLE_KEY ?? "";
  const host = /^pk_(live|test)_[A-Za-z0-9+/]+=*$/.test(key) ? atob(key.slice(8)).replace(/\$$/, "") : "";
  const service = /^[a-z0-9.-]+(:[0-9]+)?$/.test(host) ? ` https://${host}` : "";
  return [
    "default-src 'none'",
    `script-src 'self'${service}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self'",
    "font-src 'self'",
    `connect-src 'self' ws://127.0.0.1:1420${service}`,
    `frame-src ${service ? service.trim() : "'none'"}`,
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
}

export default defineConfig({
  plugins: [vue(), pageTexts(), passwordDictionaries()],
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    // The pages' texts are compiled at build time (scripts/pageTexts.mjs).
    __INTLIFY_DROP_MESSAGE_COMPILER__: true,
  },
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
    headers: { "Content-Security-Policy": devServerPolicy() },
  },
  build: {
    outDir: resolve(here, "../dist"),
    emptyOutDir: true,
    // WebKitGTK supports module preloading natively.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(here, "index.html"),
        popup: resolve(here, "popup.html"),
        picker: resolve(here, "picker.html"),
      },
      // A script with any character past U+00FF is held as two bytes a character in the web
      // process; escaped to ASCII, each page's scripts stay one byte a character.
      output: { charset: "ascii" },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.js"],
    restoreMocks: true,
  },
});
