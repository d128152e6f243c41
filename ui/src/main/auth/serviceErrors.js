// Reading the sign-in service's errors: the codes of its entries, for the fall-backs
// between sign-in and sign-up and for the reference line shown to the user.

function isServiceError(err) {
  return Array.isArray(err?.errors) && typeof err.status === "number";
}

export function hasErrorCode(err, code) {
  return isServiceError(err) && err.errors.some((entry) => entry?.code === code);
}

/** A short reference for support: the service's codes (and trace id), else what is known. */
export function errorReference(err) {
  if (isServiceError(err)) {
    const codes = err.errors.map((entry) => entry?.code).filter((code) => typeof code === "string" && code);
    const ref = codes.length > 0 ? codes.join(",") : `http_${err.status}`;
    return err.clerkTraceId ? `${ref} · ${err.clerkTraceId}` : ref;
  }
  if (typeof err?.code === "string" && err.code) return err.code;
  if (err instanceof Error || (err && typeof err.name === "string" && err.name)) return err.name;
  return "unknown";
}
