// The texts each page shows, as key paths into the catalogs (a path takes everything under it). A
// page's bundle carries only these, compiled at build time (scripts/pageTexts.mjs): the popup and the
// picker live in the background for the life of the application and need none of the main page's.
export const PAGE_TEXTS = {
  picker: ["common.close", "popup.title", "picker"],
  popup: ["common.close", "common.dismiss", "common.regenerate", "explainLabels", "popup"],
  main: [
    "common.captureFailed",
    "common.close",
    "common.dismiss",
    "common.grantPermission",
    "common.retry",
    "lang",
    "autostart",
    "nav",
    "onboarding",
    "account",
    "shortcuts",
    "feedback",
    "update",
    // The action names and the popup's buttons, which the main page's texts name.
    "popup.title",
    "popup.footer.accept",
    "popup.footer.copy",
  ],
};
