// The messages of Vim's client-server: the registry of servers as Vim writes it (and as another
// program may spoil it), the command that has a server evaluate an expression, and the replies on
// the client's window, of which only the one to the request's serial counts.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../gtk/vim_server.hpp"

namespace parlune::shell::gtk::vim {
namespace {

using namespace std::string_view_literals;

// Registry bytes are NUL-separated entries of a hex window id, one space, and a name that may hold
// spaces. The last NUL is optional. Entries that do not parse are skipped, and the rest are kept
// in order.
TEST(VimRegistry, ListsEachWellFormedEntryInOrder) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::vector<Server> servers;
  };
  // The malformed row drops an entry with no space, non-hex digits, an empty or missing name or
  // id, a zero id, a 0x prefix, more than eight hex digits, and empty entries.
  const Case cases[] = {
      {"no property", ""sv, {}},
      {"one server", "1a00005 GVIM\0"sv, {{0x1a00005, "GVIM"}}},
      {"several servers", "1a00005 GVIM\0" "2c00003 GVIM1\0" "3e0000a NOTES\0"sv,
       {{0x1a00005, "GVIM"}, {0x2c00003, "GVIM1"}, {0x3e0000a, "NOTES"}}},
      {"a last entry without its NUL", "1a00005 GVIM\0" "2c00003 GVIM1"sv, {{0x1a00005, "GVIM"}, {0x2c00003, "GVIM1"}}},
      {"a name with spaces", "1a00005 MY NOTES\0"sv, {{0x1a00005, "MY NOTES"}}},
      {"malformed entries among good ones",
       "nospace\0" "1a00005 GVIM\0" "zz0005 BAD\0" "2c00003 \0" " NONAME\0" "0 ZERO\0" "0x2c00003 PREFIXED\0"
       "123456789 TOO_WIDE\0" "\0\0" "2c00003 GVIM1\0"sv,
       {{0x1a00005, "GVIM"}, {0x2c00003, "GVIM1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_registry(c.bytes), c.servers);
  }
}

TEST(VimCommand, NamesTheServerTheExpressionAndWhereToReply) {
  // Each field ends in a NUL: the command marker, the server name, the encoding, the expression,
  // and the reply window in hex followed by the serial. 0x3200001 is written as 3200001.
  EXPECT_EQ(expression_command({0x1a00005, "GVIM1"}, "mode()", 0x3200001, 7),
            "\0c\0-n GVIM1\0-E utf-8\0-s mode()\0-r 3200001 7\0"sv);
}

// The first reply message whose -s equals the serial exactly is the answer; later ones are
// ignored. -r gives the result, which is empty when absent, and -c 1 marks a failed expression.
// Options may come in any order.
TEST(VimReply, OnlyTheReplyToTheRequestsSerialCounts) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::optional<Reply> reply;
  };
  const Case cases[] = {
      {"the reply", "\0r\0-E utf-8\0-s 7\0-r v\0"sv, Reply{"v", false}},
      {"a reply to another serial", "\0r\0-E utf-8\0-s 6\0-r v\0"sv, std::nullopt},
      {"a late reply, then this one", "\0r\0-E utf-8\0-s 6\0-r i\0" "\0r\0-E utf-8\0-s 7\0-r n\0"sv, Reply{"n", false}},
      {"this one, then another", "\0r\0-s 7\0-r \x16\0" "\0r\0-s 8\0-r n\0"sv, Reply{"\x16", false}},
      {"options in another order", "\0r\0-r R\0-c 0\0-s 7\0"sv, Reply{"R", false}},
      {"no result: an empty one", "\0r\0-E utf-8\0-s 7\0"sv, Reply{"", false}},
      {"an expression that failed", "\0r\0-E utf-8\0-s 7\0-r Invalid expression received\0-c 1\0"sv,
       Reply{"Invalid expression received", true}},
      {"no serial", "\0r\0-E utf-8\0-r v\0"sv, std::nullopt},
      {"a serial with more after it", "\0r\0-s 7x\0-r v\0"sv, std::nullopt},
      {"a command, not a reply", "\0c\0-n GVIM\0-s 7\0-r 1a00005 7\0"sv, std::nullopt},
      {"nothing", ""sv, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case asks for serial 7, so the rows with serial 6 or 8 stand for replies to other
    // requests.
    EXPECT_EQ(find_reply(c.bytes, 7), c.reply);
  }
}

TEST(VimMode, VisualAndSelectSelectInsertAndReplaceInsert) {
  // The visual and select letters and their two control-character forms map to Selecting, and i
  // and R map to Inserting. Any other letter, the empty string and any longer string map to Other.
  const std::pair<std::string_view, EditingMode> cases[] = {
      {"v", EditingMode::Selecting},  {"V", EditingMode::Selecting}, {"\x16", EditingMode::Selecting},
      {"s", EditingMode::Selecting},  {"S", EditingMode::Selecting}, {"\x13", EditingMode::Selecting},
      {"i", EditingMode::Inserting},  {"R", EditingMode::Inserting}, {"n", EditingMode::Other},
      {"c", EditingMode::Other},      {"r", EditingMode::Other},     {"t", EditingMode::Other},
      {"", EditingMode::Other},       {"vi", EditingMode::Other},
  };
  for (const auto& [mode, expected] : cases) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(editing_mode(mode), expected);
  }
}

}  // namespace
}  // namespace parlune::shell::gtk::vim
