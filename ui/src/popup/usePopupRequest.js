// The request the popup shows: which one it is, what the page shows of it, and the core's
// rephrase:* events that move it from view to view.
import { markRaw, reactive } from "vue";
import { invoke } from "../shell/index.js";
import { syncLocaleFromCore } from "../i18n/index.js";
import { logFailure } from "../shared/logFailure.js";
import { isTone } from "../shared/tones.js";
import { parseExplainResult } from "./explain.js";
import { presetLanguage } from "./languages.js";
import { TextBlocks } from "./textBlocks.js";
import { useNoticeTimer } from "./useNoticeTimer.js";

export const VIEWS = Object.freeze({
  LOADING: "loading",
  LANGUAGE: "language",
  STREAMING: "streaming",
  RESULT: "result",
  ERROR: "error",
  NOTICE: "notice",
  TOO_LONG: "tooLong",
  RATING_PROMPT: "ratingPrompt",
});

// What one request leaves behind; each new request, notice or too-long answer starts from it.
const CLEARED = Object.freeze({
  resultText: "",
  // The result text as the page shows it, cut as it streams so that it is never read whole to be shown.
  resultBlocks: Object.freeze([""]),
  explainResult: null,
  resultLanguage: null,
  errorMessage: "",
  // The page's own error text is kept as a key so that it follows the locale.
  errorKey: null,
  noticeMessage: "",
  incomplete: false,
  actionStatus: "idle",
  rated: false,
  // The thumbs-down was given; a positive rating alone (accept, copy) only disables it.
  flagged: false,
  // Calls of this request still on their way, which a second click must not send again.
  confirming: false,
  askingRatingPrompt: false,
});

/**
 * `hide` hides the popup; `onNewRequest` runs when a request or a notice takes over the popup,
 * `onView` after each change of view, `onReset` with each reset of the request's state and `onText`
 * with each piece of a rephrase as it streams.
 */
export function usePopupRequest({
  hide,
  onNewRequest = () => {},
  onView = () => {},
  onReset = () => {},
  onText = () => {},
}) {
  const state = reactive({
    view: VIEWS.LOADING,
    mode: "rephrase",
    replacesSelection: true,
    tutorial: false,
    sourceText: "",
    chosenLanguage: "en",
    heldRequestId: null,
    tooLong: null,
    activeTone: null,
    ...CLEARED,
  });
  const resultBlocks = new TextBlocks();
  const noticeTimer = useNoticeTimer(hide);
  // Counts the requests and notices that took over the popup, so that an answer can tell whether
  // the one that asked is still shown.
  let turn = 0;

  function setView(next) {
    state.view = next;
    onView(next);
  }

  function reset() {
    Object.assign(state, CLEARED);
    resultBlocks.clear();
    onReset();
  }

  /**
   * Events of a request other than the one shown are dropped, and so is every event before a request
   * begins: a page that was loaded again while an answer streamed would otherwise offer the words
   * that came after its load as the whole answer.
   */
  function passesGate(requestId) {
    return state.heldRequestId !== null && requestId === state.heldRequestId;
  }

  /**
   * A check, taken when a command is sent, that its answer may still act: the same request is shown
   * and, unless `sameView` is false, in the same view.
   */
  function stillShowing({ sameView = true } = {}) {
    const askedTurn = turn;
    const askedView = state.view;
    return () => askedTurn === turn && (!sameView || askedView === state.view);
  }

  function showExplainUnavailable() {
    state.errorKey = "popup.notice.explainUnavailable";
    setView(VIEWS.ERROR);
  }

  function beginRequest(payload) {
    turn += 1;
    noticeTimer.cancel();
    onNewRequest();
    syncLocaleFromCore();
    state.heldRequestId = payload.requestId;
  }

  function onLoading({ payload }) {
    beginRequest(payload);
    state.mode = payload.mode === "explain" ? "explain" : "rephrase";
    state.replacesSelection = payload.replacesSelection === true;
    state.tutorial = payload.tutorial === true;
    state.sourceText = payload.sourceText ?? "";
    setView(VIEWS.LOADING);
    reset();
    if (!state.tutorial && state.mode === "rephrase") {
      invoke("get_tone").then(
        (tone) => (state.activeTone = isTone(tone) ? tone : null),
        logFailure("get_tone"),
      );
    }
  }

  function onNeedsLanguage({ payload }) {
    beginRequest(payload);
    state.mode = "explain";
    state.replacesSelection = false;
    state.tutorial = false;
    state.sourceText = payload.sourceText ?? "";
    state.chosenLanguage = presetLanguage(payload.osLocaleHint);
    setView(VIEWS.LANGUAGE);
    reset();
  }

  function onChunk({ payload }) {
    if (!passesGate(payload.requestId)) return;
    const text = payload.text ?? "";
    state.resultText += text;
    resultBlocks.push(text);
    state.resultBlocks = markRaw(resultBlocks.blocks);
    // An explanation is a JSON document: it stays behind the spinner until done.
    if (state.mode === "explain") return;
    setView(VIEWS.STREAMING);
    onText(text);
  }

  function onDone({ payload }) {
    if (!passesGate(payload.requestId)) return;
    state.incomplete = payload.incomplete === true;
    if (state.mode !== "explain") {
      setView(VIEWS.RESULT);
      return;
    }
    state.resultLanguage = payload.language ?? null;
    const parsed = parseExplainResult(state.resultText);
    if (parsed) {
      state.explainResult = parsed;
      setView(VIEWS.RESULT);
    } else {
      console.error("explain: resultText did not parse as ExplainResult:", state.resultText);
      showExplainUnavailable();
    }
  }

  function onError({ payload }) {
    if (!passesGate(payload.requestId)) return;
    state.errorMessage = payload.message ?? "";
    state.errorKey = null;
    setView(VIEWS.ERROR);
  }

  function onTooLong({ payload }) {
    if (!passesGate(payload.requestId)) return;
    reset();
    state.tooLong = { limit: payload.limit, length: payload.length ?? undefined };
    setView(VIEWS.TOO_LONG);
  }

  function onNotice({ payload }) {
    turn += 1;
    state.heldRequestId = payload.requestId;
    onNewRequest();
    state.tutorial = false;
    reset();
    state.noticeMessage = payload.message ?? "";
    setView(VIEWS.NOTICE);
    noticeTimer.start();
  }

  return {
    state,
    setView,
    stillShowing,
    showExplainUnavailable,
    handlers: {
      "rephrase:loading": onLoading,
      "rephrase:needsLanguage": onNeedsLanguage,
      "rephrase:chunk": onChunk,
      "rephrase:done": onDone,
      "rephrase:error": onError,
      "rephrase:tooLong": onTooLong,
      "rephrase:notice": onNotice,
    },
  };
}
