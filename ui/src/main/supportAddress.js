// The maker's support address, a build setting (VITE_PARLUNE_SUPPORT_EMAIL) with this default.
export const SUPPORT_EMAIL = import.meta.env.VITE_PARLUNE_SUPPORT_EMAIL || "support@parlune.app";
