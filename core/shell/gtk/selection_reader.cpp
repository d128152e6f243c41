#include "selection_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "x11_util.hpp"

namespace parlune::shell::gtk {

namespace {

// Between looks at the owner's answer the main loop runs; this is the longest it waits in one go.
constexpr std::chrono::milliseconds kPollStep{2};
// The most of an answer that its first request takes.
constexpr std::size_t kFirstRead = 1u << 20;

// A property as read from the requestor window: 8-bit data as bytes, 32-bit data as items.
struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;
  std::vector<unsigned long> items;
};

}  // namespace

struct SelectionReader::Impl {
  Display* display;
  Atom property;
  Atom incr;
  std::thread::id main_thread;  // the thread that opened the reader, which runs the main loop
  std::map<Atom, std::string> atom_names;  // asked of the server once each: an atom keeps its name

  ~Impl() { XCloseDisplay(display); }

  // The atom's name; empty when the server knows no such atom (yet: that one is asked again).
  std::string name_of(Atom atom) {
    auto known = atom_names.find(atom);
    if (known != atom_names.end()) return known->second;
    // GDK's error handler ignores errors on connections it did not open: a bad atom gives null.
    char* name = XGetAtomName(display, atom);
    if (name == nullptr) return "";
    std::string kept = atom_names.emplace(atom, name).first->second;
    XFree(name);
    return kept;
  }

  // Waits for the next event that `wanted` accepts; false once `deadline` has passed. On the main
  // thread the main loop runs meanwhile, since this process may be the owner that has to answer.
  bool wait_event(XEvent& event, Deadline deadline, const std::function<bool(const XEvent&)>& wanted) {
    std::function<void()> run_main_loop;
    if (std::this_thread::get_id() == main_thread)
      run_main_loop = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
      };
    return x11::wait_event(display, event, deadline, wanted, kPollStep, run_main_loop);
  }

  // Reads the property and deletes it; fails past `max_bytes`, having fetched at most kFirstRead of
  // it. An answer that fits in kFirstRead takes one request.
  Result<Property> take_property(::Window window, std::size_t max_bytes) {
    Property property_read;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // The server deletes the property once a request has taken all of it.
    auto get = [&](std::size_t bytes) {
      if (data != nullptr) XFree(data);
      data = nullptr;
      return XGetWindowProperty(display, window, property, 0, static_cast<long>((bytes + 3) / 4), True,
                                AnyPropertyType, &property_read.type, &property_read.format, &count, &remaining,
                                &data) == Success;
    };
    if (!get(std::min(max_bytes, kFirstRead))) return fail("the selection's owner left no answer");
    if (remaining > 0) {
      const std::size_t whole = count * (property_read.format / 8) + remaining;
      if (whole > max_bytes || !get(whole)) {
        if (data != nullptr) XFree(data);
        if (whole > max_bytes) return fail(fmt::format("larger than the {} bytes kept", max_bytes));
        return fail("the selection's owner left no answer");
      }
    }
    if (data != nullptr) {
      if (property_read.format == 8) {
        property_read.bytes.assign(reinterpret_cast<const char*>(data), count);
      } else if (property_read.format == 32) {
        // Xlib hands 32-bit items as longs whatever the size of a long.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        property_read.items.assign(items, items + count);
      }
      XFree(data);
    }
    return property_read;
  }

  // The owner hands a large answer in pieces, each announced by a new value of the property, until
  // an empty piece; each piece is taken by deleting it, which asks for the next.
  Result<Property> take_in_pieces(::Window window, Deadline deadline, std::size_t max_bytes) {
    Property whole;
    for (;;) {
      XEvent event;
      const bool arrived = wait_event(event, deadline, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
               e.xproperty.state == PropertyNewValue;
      });
      if (!arrived) return fail(kOwnerTooSlow, ErrorKind::TimedOut);
      auto piece = take_property(window, max_bytes - whole.bytes.size());
      if (!piece) return piece;
      // A notice can come late, for a piece already taken: the property is gone then. The end is an
      // empty piece that is there.
      if (piece->type == None) continue;
      if (piece->format != 8) return fail("not 8-bit data");
      if (piece->bytes.empty()) return whole;
      whole.type = piece->type;
      whole.format = 8;
      whole.bytes += piece->bytes;
    }
  }

  Result<Property> convert(const char* selection, const std::string& target, Deadline deadline,
                           std::size_t max_bytes) {
    x11::ReplyWindow requestor(display);
    const Atom selection_atom = x11::atom(display, selection);
    XConvertSelection(display, selection_atom, x11::atom(display, target.c_str()), property, requestor.id(),
                      CurrentTime);
    XEvent event;
    const bool answered = wait_event(event, deadline, [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == requestor.id() &&
             e.xselection.selection == selection_atom;
    });
    if (!answered) return fail(kOwnerTooSlow, ErrorKind::TimedOut);
    if (event.xselection.property == None) return fail("the selection's owner does not offer it", ErrorKind::Refused);
    auto first = take_property(requestor.id(), max_bytes);
    if (!first || first->type != incr) return first;
    return take_in_pieces(requestor.id(), deadline, max_bytes);
  }
};

SelectionReader::SelectionReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SelectionReader::~SelectionReader() = default;

Result<std::unique_ptr<SelectionReader>> SelectionReader::open(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return fail(fmt::format("could not open the X display {}", display_name));
  std::unique_ptr<Impl> impl(new Impl{display, x11::atom(display, "PARLUNE_SELECTION"), x11::atom(display, "INCR"),
                                         std::this_thread::get_id(), {}});
  return std::unique_ptr<SelectionReader>(new SelectionReader(std::move(impl)));
}

Result<std::vector<std::string>> SelectionReader::targets(const char* selection, Deadline deadline) {
  // A list of atoms: a few hundred bytes in practice.
  constexpr std::size_t kTargetListLimit = 64 * 1024;
  if (XGetSelectionOwner(impl_->display, x11::atom(impl_->display, selection)) == None)
    return std::vector<std::string>{};
  auto list = impl_->convert(selection, "TARGETS", deadline, kTargetListLimit);
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> names;
  for (unsigned long item : list->items) {
    std::string name = impl_->name_of(item);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

Result<SelectionData> SelectionReader::read(const char* selection, const std::string& target, Deadline deadline,
                                            std::size_t max_bytes) {
  auto answer = impl_->convert(selection, target, deadline, max_bytes);
  if (!answer) return std::unexpected(answer.error());
  if (answer->format != 8) return fail("not 8-bit data");
  return SelectionData{impl_->name_of(answer->type), std::move(answer->bytes)};
}

}  // namespace parlune::shell::gtk
