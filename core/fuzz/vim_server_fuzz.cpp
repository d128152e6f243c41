// Reads arbitrary bytes as a VimRegistry property and as the Comm property of a reply window, as any
// client on the display can write them, and checks that what is taken from them is well formed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../shell/gtk/vim_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto serial = static_cast<std::uint32_t>(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3]);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 4), size - 4);
  namespace vim = parlune::shell::gtk::vim;
  for (const vim::Server& server : vim::parse_registry(bytes))
    if (server.window == 0 || server.name.empty() || server.name.find('\0') != std::string::npos) std::abort();
  if (auto reply = vim::find_reply(bytes, serial); reply && reply->result.find('\0') != std::string::npos)
    std::abort();
  return 0;
}
