// Brings the wizard back to its last step across one reload of the page (tab
// storage outlives a reload, not a restart of the application).
const KEY = "onboarding-resume-step";

/** Reads the marker and removes it; a storage that cannot be used counts as no marker. */
export function takeResumeStep() {
  try {
    const step = window.sessionStorage.getItem(KEY);
    window.sessionStorage.removeItem(KEY);
    return step;
  } catch {
    return null;
  }
}

export function markResumeAtReady() {
  try {
    window.sessionStorage.setItem(KEY, "ready");
  } catch {
    // The reload then starts like a first mount.
  }
}
