#pragma once
// Reads a selection (CLIPBOARD, PRIMARY) from its owner on an X connection of its own, within a
// deadline and a size limit, so that an owner that never answers, or answers without end, costs a
// bounded wait and bounded memory. Used by one thread at a time: off the main thread it simply
// waits, while the main loop answers if this process owns the selection itself; on the main thread
// it lets the main loop run while it waits, for the same reason. Private to this folder.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "parlune/shell/error.hpp"

namespace parlune::shell::gtk {

using Deadline = std::chrono::steady_clock::time_point;

// One target's data as the owner gave it: its type and its bytes (8-bit data only).
struct SelectionData {
  std::string type;
  std::string bytes;
};

class SelectionReader {
 public:
  // Opened on the main thread.
  static Result<std::unique_ptr<SelectionReader>> open(const char* display_name);
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;
  ~SelectionReader();

  // The targets the owner of `selection` offers; an unowned selection offers none.
  Result<std::vector<std::string>> targets(const char* selection, Deadline deadline);
  // The data of `target`; fails when there is no owner, the owner refuses the target, gives data of
  // more than `max_bytes` or of 16- or 32-bit items, or has not finished by `deadline`.
  Result<SelectionData> read(const char* selection, const std::string& target, Deadline deadline,
                             std::size_t max_bytes);

 private:
  struct Impl;
  explicit SelectionReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The failure text of an owner that did not answer in time (kind TimedOut); an owner that does not
// offer the target fails with kind Refused.
inline constexpr const char* kOwnerTooSlow = "the selection's owner did not answer in time";

}  // namespace parlune::shell::gtk
