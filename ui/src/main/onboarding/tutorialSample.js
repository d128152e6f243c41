/**
 * Whether the document's selection lies wholly in `sample`: not collapsed,
 * not blank, and both its ends inside the element.
 */
export function selectionInSample(selection, sample) {
  if (!selection || !sample || selection.rangeCount === 0 || selection.isCollapsed) return false;
  if (selection.toString().trim() === "") return false;
  return sample.contains(selection.anchorNode) && sample.contains(selection.focusNode);
}

/** The canned texts the core plays back during the tutorial, from the current catalog. */
export function tutorialData(t, locale) {
  const explain = {
    kind: "passage",
    summary: t("onboarding.tutorial.explainSummary"),
    keyPoints: [t("onboarding.tutorial.explainPoint1"), t("onboarding.tutorial.explainPoint2")],
  };
  return {
    sample: t("onboarding.tutorial.sample"),
    rephrase: t("onboarding.tutorial.rephrased"),
    explain: JSON.stringify(explain),
    language: locale,
  };
}
