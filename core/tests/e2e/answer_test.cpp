// Answers from a local test backend to a signed-in user: streamed with the token the service issued, a
// 500, a 401 repaired by one forced refresh, explanations of a passage and of a word, and a huge answer
// whose arrival leaves the popup painting.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>

#include "journey.hpp"

namespace parlune::e2e {
namespace {

TEST_F(LocalBackend, TheAnswerStreamsIntoThePopupWithTheTokenTheServiceIssued) {
  auto [editor, from, picker] = pick("rephrase", "The local backend streams this answer", {18, 37});
  ASSERT_TRUE(editor);
  auto full = trace().wait_for("the streamed answer", page_text_contains("popup", "[local] streams this answer"), from);
  ASSERT_TRUE(full) << full.error() << session->logs();
  ASSERT_TRUE(trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from));
  auto lines = trace().since(from);
  EXPECT_GE(std::count_if(lines.begin(), lines.end(), emitted("popup", "rephrase:chunk")), 2)
      << "the answer came in one piece\n" << trace().tail();
  auto sent = backend->generate_requests_about("streams this answer");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(issued_by(*service, authorization_of(sent[0])));
  take_screenshot("local-backend-streamed");
}

TEST_F(LocalBackend, AServerErrorShowsInThePopupWithoutAskingForAToken) {
  auto [editor, from, picker] = pick("rephrase", "This request fails on the server", {13, 32});
  ASSERT_TRUE(editor);
  auto failed = trace().wait_for("rephrase:error", emitted("popup", "rephrase:error"), from);
  ASSERT_TRUE(failed) << failed.error() << session->logs();
  const std::string shown = "rephrase server returned 500: the test backend failed";
  EXPECT_NE(failed->payload().find(shown), std::string::npos) << failed->payload();
  EXPECT_TRUE(trace().wait_for("the error in the popup", page_text_contains("popup", shown), from)) << trace().tail();
  EXPECT_FALSE(any_since(trace().since(from), emitted("main", "auth:force-refresh"))) << "a 500 asked for a token";
  take_screenshot("local-backend-500");
}

TEST_F(LocalBackend, AnExpiredTokenIsRepairedByOneForcedRefreshFromTheService) {
  auto [editor, from, picker] = pick("rephrase", "Please renew my token first", {7, 21});
  ASSERT_TRUE(editor);
  auto full = trace().wait_for("the answer after the refresh", page_text_contains("popup", "[local] renew my token"), from);
  ASSERT_TRUE(full) << full.error() << session->logs();
  auto lines = trace().since(from);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), emitted("main", "auth:force-refresh")), 1) << trace().tail();
  EXPECT_FALSE(any_since(lines, emitted("popup", "rephrase:error"))) << "the 401 reached the popup";
  auto sent = backend->generate_requests_about("renew my token");
  ASSERT_EQ(sent.size(), 2u) << "the expired request was not sent again once";
  EXPECT_TRUE(issued_by(*service, authorization_of(sent[0])));
  EXPECT_TRUE(issued_by(*service, authorization_of(sent[1])));
  EXPECT_NE(authorization_of(sent[0]), authorization_of(sent[1])) << "the retry went with the expired token";
  take_screenshot("local-backend-after-refresh");
}

TEST_F(LocalBackend, AnExplanationStreamsAndShowsAsASummaryWithKeyPoints) {
  auto [editor, from, picker] = pick("explain", "Passages with four words or more", {0, 32});
  ASSERT_TRUE(editor && picker);
  auto popup = session->wait_shown(kPopup, popup_on_picker(*picker));
  ASSERT_TRUE(popup) << "the popup never showed";
  ASSERT_TRUE(trace().wait_for("the first piece", emitted("popup", "rephrase:chunk"), from)) << session->logs();
  take_screenshot("local-backend-explain-streaming");
  // The explanation shows whole once it is done, and the page reports its text at the frame that shows it.
  auto shown = trace().wait_for("the key points", page_text_contains("popup", "The last point."), from);
  ASSERT_TRUE(shown) << shown.error() << session->logs();
  take_screenshot("local-backend-explain-result");
}

TEST_F(LocalBackend, AWordIsExplainedInTheChosenLanguageAsADictionaryEntry) {
  auto [editor, from, picker] = pick("explain", "nonchalant", {0, 10});
  ASSERT_TRUE(editor && picker);
  auto popup = session->wait_shown(kPopup, popup_on_picker(*picker));
  ASSERT_TRUE(popup) << "the popup never showed";
  ASSERT_TRUE(trace().wait_for("the language question", emitted("popup", "rephrase:needsLanguage"), from));
  take_screenshot("local-backend-explain-language");
  click("popup", "continue", *popup);
  ASSERT_TRUE(trace().wait_for("the first piece", emitted("popup", "rephrase:chunk"), from)) << session->logs();
  take_screenshot("local-backend-explain-word-streaming");
  auto shown = trace().wait_for("the usage", page_text_contains("popup", "A second one."), from);
  ASSERT_TRUE(shown) << shown.error() << session->logs();
  auto sent = backend->generate_requests_about("nonchalant");
  ASSERT_EQ(sent.size(), 1u) << "a backend request before the language was chosen";
  EXPECT_NE(sent[0].body.find(R"("language":"en")"), std::string::npos) << sent[0].body;
  take_screenshot("local-backend-explain-word-result");
}

// A gap between two frames of a page: when it ended (wall-clock ms) and how long it was (ms).
struct FrameGap {
  double end_ms = 0;
  double length_ms = 0;
};

// The popup's frame gaps that began at or after `from` and ended by `to` (wall-clock µs).
std::vector<FrameGap> frame_gaps(const std::vector<TraceLine>& lines, std::int64_t from, std::int64_t to) {
  std::vector<FrameGap> gaps;
  for (const auto& line : lines) {
    if (line.kind != "frames" || line.label != "popup") continue;
    const auto parsed = nlohmann::json::parse(line.detail, nullptr, false);
    if (!parsed.is_object() || !parsed["gaps"].is_array()) continue;
    for (const auto& gap : parsed["gaps"]) {
      const FrameGap frame{gap[0].get<double>(), gap[1].get<double>()};
      if (frame.end_ms - frame.length_ms >= double(from) / 1000.0 && frame.end_ms <= double(to) / 1000.0)
        gaps.push_back(frame);
    }
  }
  return gaps;
}

std::int64_t now_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The huge answer with a timeline that holds lengths instead of payloads and texts, and the popup's
// frames: written whole, the timeline itself would be the load.
class HugeAnswer : public LocalBackend {
 protected:
  AppOptions options() override {
    auto options = LocalBackend::options();
    options.env["PARLUNE_TRACE_TEXT_LIMIT"] = "4096";
    return options;
  }
};

TEST_F(HugeAnswer, TheArrivingAnswerLeavesThePopupPaintingAndAcceptPastesItWhole) {
  auto [editor, from, picker] = pick("rephrase", "Give me a huge answer", {10, 21});
  ASSERT_TRUE(editor && picker);
  auto shown = trace().wait_for("shown popup", kind_of("shown", "popup"), from);
  ASSERT_TRUE(shown) << shown.error() << session->logs();
  auto done = trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from, milliseconds(120'000));
  ASSERT_TRUE(done) << done.error() << session->logs();

  auto popup = session->wait_shown(kPopup, popup_on_picker(*picker));
  ASSERT_TRUE(popup) << "the popup never showed";
  // Past the timeline's text limit the page's text shows its long pieces as their lengths.
  ASSERT_TRUE(trace().wait_for("the whole answer shown", page_text_contains("popup", " characters]"), from,
                               milliseconds(60'000)))
      << trace().tail();
  take_screenshot("huge-answer-result");
  const std::size_t before_accept = trace().mark();
  auto accepted = session->click("popup", "accept", *popup, milliseconds(60'000));
  const std::int64_t clicked = now_micros();
  ASSERT_TRUE(accepted) << accepted.error();
  const std::string pasted = "Give me a " + huge_answer();
  const bool landed = wait_until([&] { return editor->text() == pasted; }, milliseconds(60'000));
  const std::int64_t pasted_at = now_micros();
  ASSERT_TRUE(landed) << "the editor holds " << editor->text().size() << " bytes\n" << session->logs();
  auto hidden = trace().wait_for("hidden popup", kind_of("hidden", "popup"), before_accept);
  ASSERT_TRUE(hidden) << trace().tail();

  const auto lines = trace().since(from);
  const auto chunks = std::count_if(lines.begin(), lines.end(), emitted("popup", "rephrase:chunk"));
  // Up to the click, while the popup is up: during the stream and while it shows the whole answer.
  auto gaps = frame_gaps(lines, shown->micros, clicked);
  ASSERT_FALSE(gaps.empty()) << "the popup painted no frame while the answer arrived\n" << trace().tail();
  std::sort(gaps.begin(), gaps.end(), [](const FrameGap& a, const FrameGap& b) { return a.length_ms < b.length_ms; });
  const FrameGap worst = gaps.back();
  const double median = gaps[gaps.size() / 2].length_ms;
  const double streamed_ms = double(done->micros - shown->micros) / 1000.0;
  // Painting went on: frames all along, none of them held up for seconds. (The figures go to the
  // report; a timed assert would test the machine.)
  EXPECT_GT(double(gaps.size()), streamed_ms / 1000.0) << "fewer than one frame a second";
  EXPECT_LT(worst.length_ms, 5000.0) << "the popup stopped painting";
  // Where Accept's time goes: the page's call with the answer reaching the core, and its answer.
  const auto accept_lines = trace().since(before_accept);
  const auto call = std::find_if(accept_lines.begin(), accept_lines.end(), [](const TraceLine& line) {
    if (line.kind != "call" || line.label != "popup") return false;
    const auto size = nlohmann::json::parse(line.detail, nullptr, false);
    return size.is_object() && size.value("bytes", 0u) >= huge_answer().size();
  });
  ASSERT_NE(call, accept_lines.end()) << "the accepted answer's call never reached the core";
  const auto answered = std::find_if(call, accept_lines.end(), kind_of("answered", "popup"));
  ASSERT_NE(answered, accept_lines.end()) << "the accepted answer's call was never answered";
  const auto after_click = [&](std::int64_t micros) { return double(micros - clicked) / 1000.0; };
  const std::string figures = fmt::format(
      "{} chunks in {:.0f} ms; {} frames, gap median {:.1f} ms, worst {:.1f} ms (ending {:.0f} ms after done); "
      "Accept: the call reached the core after {:.0f} ms and was answered after {:.0f} ms, popup hidden after "
      "{:.0f} ms, paste landed within {:.0f} ms",
      chunks, streamed_ms, gaps.size(), median, worst.length_ms, worst.end_ms - double(done->micros) / 1000.0,
      after_click(call->micros), after_click(answered->micros), after_click(hidden->micros), after_click(pasted_at));
  RecordProperty("figures", figures);
  fmt::print("huge answer: {}\n", figures);
}

}  // namespace
}  // namespace parlune::e2e
