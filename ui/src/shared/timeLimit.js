/**
 * Settles like `promise`, or rejects with "NAME did not answer within MS ms" once `ms` have passed
 * without an answer, so that no page waits for ever on a call that never answers.
 */
export function withinTime(promise, ms, name) {
  let timer;
  const expiry = new Promise((_, reject) => {
    timer = setTimeout(() => reject(`${name} did not answer within ${ms} ms`), ms);
  });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}
