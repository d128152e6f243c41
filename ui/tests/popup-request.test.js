// The popup's request state without a page: which request's events it takes, and what a notice or a
// too-long answer leaves of the request before it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { effectScope } from "vue";
import { usePopupRequest } from "../src/popup/usePopupRequest.js";
import { installFakeCore, settle } from "./fakeCore.js";

let scope;
let request;
let onReset;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const core = installFakeCore({ label: "popup" });
  core.reply("get_locale", "en");
  onReset = vi.fn();
  scope = effectScope();
  request = scope.run(() => usePopupRequest({ hide: () => {}, onReset }));
});

afterEach(() => scope.stop());

const emit = (name, payload) => request.handlers[`rephrase:${name}`]({ payload });
const loading = (requestId, extra = {}) =>
  emit("loading", { requestId, mode: "rephrase", replacesSelection: true, sourceText: "hey there", ...extra });

describe("a superseded request's events", () => {
  it.each([
    ["chunk", { text: " late words" }],
    ["done", { incomplete: true, language: "fr" }],
    ["error", { message: "old failure" }],
    ["tooLong", { limit: 10, length: 20 }],
  ])("leave the current request's state as it was: %s", async (name, rest) => {
    await loading(4);
    emit("chunk", { requestId: 4, text: "old words" });
    await loading(5);
    emit("chunk", { requestId: 5, text: "new words" });
    const before = { ...request.state };

    emit(name, { requestId: 4, ...rest });

    expect({ ...request.state }).toEqual(before);
    expect(request.state).toMatchObject({ view: "streaming", resultText: "new words", heldRequestId: 5 });
  });

  it("are dropped once a notice has taken over the popup", async () => {
    await loading(6);
    emit("notice", { requestId: 7, message: "Select some text first." });
    emit("chunk", { requestId: 6, text: "late" });
    emit("done", { requestId: 6, incomplete: false });
    expect(request.state).toMatchObject({ view: "notice", resultText: "", heldRequestId: 7 });
  });
});

describe("what a notice or a too-long answer leaves of the request before it", () => {
  const NOTHING_LEFT = {
    resultText: "",
    explainResult: null,
    resultLanguage: null,
    errorMessage: "",
    errorKey: null,
    incomplete: false,
    actionStatus: "idle",
    rated: false,
  };

  // An explanation that was done, then failed, and was rated and copied without success.
  async function usedRequest() {
    await loading(1, { mode: "explain", replacesSelection: false });
    emit("chunk", { requestId: 1, text: JSON.stringify({ kind: "passage", summary: "S", keyPoints: [] }) });
    emit("done", { requestId: 1, incomplete: true, language: "fr" });
    emit("error", { requestId: 1, message: "busy" });
    Object.assign(request.state, { rated: true, actionStatus: "error" });
    expect(request.state).not.toMatchObject(NOTHING_LEFT);
  }

  it.each([
    [
      "a notice",
      "notice",
      { requestId: 2, message: "Select some text first." },
      { view: "notice", noticeMessage: "Select some text first.", tutorial: false },
    ],
    [
      "a too-long answer",
      "tooLong",
      { requestId: 1, limit: 12000, length: 15342 },
      { view: "tooLong", noticeMessage: "", tooLong: { limit: 12000, length: 15342 } },
    ],
  ])("%s: nothing, and the reveal starts again", async (_, name, payload, shown) => {
    await usedRequest();
    onReset.mockClear();
    emit(name, payload);
    await settle();
    expect(request.state).toMatchObject({ ...NOTHING_LEFT, ...shown });
    expect(onReset).toHaveBeenCalledOnce();
  });
});
