/** A rejection handler that logs "NAME failed: reason" for a call that has nothing else to do on failure. */
export const logFailure = (name) => (err) => console.error(`${name} failed:`, err);
