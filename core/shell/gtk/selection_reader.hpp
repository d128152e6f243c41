#pragma once
// Reads a selection (CLIPBOARD, PRIMARY) from its owner on an X connection of its own, within a
// deadline and a size limit, so that an owner that never answers, or answers without end, costs a
// bounded wait and bounded memory. It lets the main loop run while it waits, so that this process
// can answer when it owns the selection itself, and so that its windows and tray stay responsive.
// Private to this folder; used on the main thread only.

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

// Failure texts that callers tell apart.
inline constexpr const char* kOwnerTooSlow = "the selection's owner did not answer in time";
inline constexpr const char* kTargetRefused = "the selection's owner does not offer it";

}  // namespace parlune::shell::gtk
