import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";
import { resolve } from "node:path";

const here = import.meta.dirname;

export default defineConfig({
  plugins: [vue()],
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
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
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.js"],
    restoreMocks: true,
  },
});
