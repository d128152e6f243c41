#pragma once
// The messages of Vim's client-server over X11, as Vim's src/if_xcmdsrv.c writes and reads them:
// plain functions on bytes, apart from the X connection (editor_control.cpp), so that they are
// tested on their own. Private to this folder.
//
// Each server lists itself in the VimRegistry property of the root window as "<hex window> <name>\0",
// the window being its communication window. A client appends a command to that window's Comm
// property: "\0c\0-n <name>\0-E <encoding>\0-s <expression>\0-r <hex window> <serial>\0", and the
// server appends its reply to the Comm property of the client's window:
// "\0r\0-E <encoding>\0-s <serial>\0-r <result>\0", followed by "-c 1\0" when the expression failed.
// One property can hold several messages; each begins with a NUL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/shell/facilities.hpp"

namespace parlune::shell::gtk::vim {

struct Server {
  std::uint64_t window = 0;  // its communication window
  std::string name;
  friend bool operator==(const Server&, const Server&) = default;
};

// The servers a VimRegistry property lists, in order; an entry without a name or a window in hex
// is left out.
std::vector<Server> parse_registry(std::string_view bytes);

// The command that has `server` evaluate `expression` and reply to `reply_window` with `serial`.
std::string expression_command(const Server& server, std::string_view expression, std::uint64_t reply_window,
                               std::uint32_t serial);

struct Reply {
  std::string result;   // the expression's value, or the server's error text
  bool failed = false;  // the expression could not be evaluated
  friend bool operator==(const Reply&, const Reply&) = default;
};

// The reply to `serial` among the messages of a Comm property, or none.
std::optional<Reply> find_reply(std::string_view bytes, std::uint32_t serial);

// What an answer of mode() means. Without an argument it answers the mode's first letter:
// v, V, CTRL-V (Visual), s, S, CTRL-S (Select), i (Insert), R (Replace), n, c, r, t...
EditingMode editing_mode(std::string_view mode);

inline constexpr std::string_view kModeExpression = "mode()";
// Looks at the mode and queues the keys that put the clipboard register there: in Visual mode over
// the selection ("+p; from Select mode CTRL-G goes to Visual first, since a typed " would replace the
// selection), in Insert and Replace mode at the cursor, literally and without replacing (CTRL-R
// CTRL-O +, as a middle-click paste does), in any other mode none; answers the mode it saw. The
// keys are queued unmapped, and run once the server is back in its main loop, in the mode just seen.
inline constexpr std::string_view kPasteExpression =
    R"([mode(), feedkeys(get({'v': '"+p', 'V': '"+p', "\x16": '"+p', 's': "\x07\"+p", 'S': "\x07\"+p", )"
    R"("\x13": "\x07\"+p", 'i': "\x12\x0f+", 'R': "\x12\x0f+"}, mode(), ''), 'n')][0])";

}  // namespace parlune::shell::gtk::vim
