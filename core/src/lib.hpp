#pragma once
// The whole of start-up.

namespace parlune {

// Assembles the application on the desktop shell, builds the compiled-in context on a thread of its
// own, and runs the event loop; the process ends inside, with the loop's exit code.
[[noreturn]] void run();

}  // namespace parlune
