#pragma once
// The strings that cross modules and reach the pages: window labels and event names, named once.
// An event sent to a label that does not exist, or that no page listens for, is dropped without an
// error, so a misspelt literal would compile and do nothing. docs/events.md lists who sends and who
// listens.

#include <string_view>

namespace parlune {

// Window labels.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPopupWindow = "popup";
inline constexpr std::string_view kPickerWindow = "picker";

namespace events {

// To the popup.
inline constexpr std::string_view kLoading = "rephrase:loading";
inline constexpr std::string_view kNeedsLanguage = "rephrase:needsLanguage";
inline constexpr std::string_view kChunk = "rephrase:chunk";
inline constexpr std::string_view kDone = "rephrase:done";
inline constexpr std::string_view kError = "rephrase:error";
inline constexpr std::string_view kTooLong = "rephrase:tooLong";
inline constexpr std::string_view kNotice = "rephrase:notice";

// To the picker.
inline constexpr std::string_view kPickerShow = "picker:show";

// To the popup or the picker, whichever is under the pointer.
inline constexpr std::string_view kPointerMove = "pointer:move";

// To the main window.
inline constexpr std::string_view kForceRefresh = "auth:force-refresh";
inline constexpr std::string_view kRefreshRequest = "auth:refresh-request";
inline constexpr std::string_view kSignedOut = "auth:signed-out";
inline constexpr std::string_view kUpdateAvailable = "update:available";
inline constexpr std::string_view kUpdateInstallFailed = "update:install-failed";

// To every window.
inline constexpr std::string_view kNavigate = "app:navigate";
inline constexpr std::string_view kMainHidden = "main:hidden";
inline constexpr std::string_view kTutorialPressed = "tutorial:pressed";
inline constexpr std::string_view kTutorialPicked = "tutorial:picked";
inline constexpr std::string_view kTutorialAccepted = "tutorial:accepted";
inline constexpr std::string_view kCaptureFailed = "onboarding:capture-failed";

}  // namespace events

}  // namespace parlune
