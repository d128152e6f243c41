/*
 * Reads and writes the byte strings of Vim's client-server messages, with no X calls and no shared
 * state. strings_of cuts a property into its NUL-ended strings, which parse_registry and
 * find_reply then walk, reading numbers with whole_number and "-x value" options with
 * option_value. expression_command joins a command the same way in reverse, and editing_mode sorts
 * the one-letter answer of mode().
 */
#include "vim_server.hpp"

#include <charconv>

#include <fmt/format.h>

namespace parlune::shell::gtk::vim {

namespace {

// The NUL-terminated strings of a property in order; a last one without its NUL counts too, as
// Vim reads it.
std::vector<std::string_view> strings_of(std::string_view bytes) {
  std::vector<std::string_view> strings;
  while (!bytes.empty()) {
    // When no NUL is left, end is npos and substr(0, npos) takes the rest: "a\0b" gives "a" and
    // "b", "\0c\0" gives "" and "c", and a trailing NUL adds no empty string.
    const auto end = bytes.find('\0');
    strings.push_back(bytes.substr(0, end));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return strings;
}

// A number of `base` that takes all of `text`.
template <class Number>
std::optional<Number> whole_number(std::string_view text, int base) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Checking end rejects trailing text: in base 16, "1f x" stops at the space and "0x1f" stops at
  // the x, so both fail. An out-of-range value fails through error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value of option `-<letter> <value>`, or none when `option` is another.
std::optional<std::string_view> option_value(std::string_view option, char letter) {
  const char prefix[] = {'-', letter, ' '};
  if (!option.starts_with(std::string_view(prefix, 3))) return std::nullopt;
  return option.substr(3);
}

}  // namespace

std::vector<Server> parse_registry(std::string_view bytes) {
  std::vector<Server> servers;
  for (std::string_view entry : strings_of(bytes)) {
    const auto space = entry.find(' ');
    if (space == std::string_view::npos || space + 1 == entry.size()) continue;
    auto window = whole_number<std::uint32_t>(entry.substr(0, space), 16);
    if (!window || *window == 0) continue;
    servers.push_back(Server{*window, std::string(entry.substr(space + 1))});
  }
  return servers;
}

std::string expression_command(const Server& server, std::string_view expression, std::uint64_t reply_window,
                               std::uint32_t serial) {
  // The leading NUL starts the message. For server "gvim", expression "mode()", window 0x1a and
  // serial 7 this builds "\0c\0-n gvim\0-E utf-8\0-s mode()\0-r 1a 7\0".
  std::string command(1, '\0');
  for (const std::string& part : {std::string("c"), "-n " + server.name, std::string("-E utf-8"),
                                  fmt::format("-s {}", expression), fmt::format("-r {:x} {}", reply_window, serial)}) {
    command += part;
    command += '\0';
  }
  return command;
}

std::optional<Reply> find_reply(std::string_view bytes, std::uint32_t serial) {
  const auto strings = strings_of(bytes);
  std::size_t next = 0;
  while (next < strings.size()) {
    if (strings[next++] != "r") continue;
    // Its options follow, up to the next message's leading NUL (an empty string).
    Reply reply;
    std::optional<std::uint32_t> replied_to;
    for (; next < strings.size() && strings[next].starts_with('-'); ++next) {
      const std::string_view option = strings[next];
      // A later -s, -r or -c in the same message overwrites an earlier one, and a -c that is not a
      // decimal number counts as success.
      if (auto value = option_value(option, 's')) replied_to = whole_number<std::uint32_t>(*value, 10);
      if (auto value = option_value(option, 'r')) reply.result = std::string(*value);
      if (auto value = option_value(option, 'c')) reply.failed = whole_number<int>(*value, 10).value_or(0) != 0;
    }
    // A reply without a readable -s leaves replied_to empty, which never equals serial. Scanning
    // resumes after this reply's options, so the first reply carrying the serial wins.
    if (replied_to == serial) return reply;
  }
  return std::nullopt;
}

EditingMode editing_mode(std::string_view mode) {
  for (std::string_view selecting : {"v", "V", "\x16", "s", "S", "\x13"})
    if (mode == selecting) return EditingMode::Selecting;
  if (mode == "i" || mode == "R") return EditingMode::Inserting;
  return EditingMode::Other;
}

}  // namespace parlune::shell::gtk::vim
