// Fuzzes what a page can send: the call message and the argument extraction of every argument type.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parlune/shell/headless.hpp"
#include "parlune/shell/invoke.hpp"

using namespace parlune::shell;

namespace {

constexpr std::string_view kKeys[] = {"requestId", "token", "text", "html", "enabled", "tutorial", ""};

void extract_all(const Invocation& call) {
  for (std::string_view key : kKeys) {
    (void)arg_string(call, key);
    (void)arg_optional_string(call, key);
    (void)arg_u64(call, key);
    (void)arg_bool(call, key);
    (void)arg_json(call, key);
  }
}

// One application, built once: each input goes through the page-call path (parse, route, extract,
// answer) as a page message would.
HeadlessBackend& application() {
  static auto backend = [] {
    auto made = std::make_shared<HeadlessBackend>();
    Builder builder(made);
    builder.invoke_handler([](const App&, Invocation& call) {
      extract_all(call);
      call.responder.resolve_null();
      return call.command == "known";
    });
    Context context;
    context.main_window.label = "main";
    context.permissions.grant("plugin:event|listen", {"main"});
    static auto app = builder.build(std::move(context));
    return made;
  }();
  return *backend;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto answer = application().post_raw("main", std::string(text));
  extract_all(Invocation{"fuzz", Bytes(data, data + size), "main", Responder()});
  // Arguments straight from the parser, as the handler would see them, for every text the shell
  // lets through; what it refuses (too deep, too large) never reaches an extraction.
  if (answer.error.starts_with("malformed call")) return 0;
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) extract_all(Invocation{"fuzz", std::move(parsed), "main", Responder()});
  return 0;
}
