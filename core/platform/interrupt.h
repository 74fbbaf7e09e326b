// The user ending a console program early: Ctrl+C, Ctrl+Break or closing the
// console window on Windows; SIGINT, SIGTERM or SIGHUP on the host.
#pragma once

#include <functional>

namespace nolt::interrupt {

// From now on such an interruption runs `cleanup` (on a thread of its own,
// while the program's own work may still be going on) and then ends the
// program with exit status 0. Call once, from the main thread, before any
// other thread has been started.
void onInterrupt(std::function<void()> cleanup);

}  // namespace nolt::interrupt
