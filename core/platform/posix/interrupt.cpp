// Interruptions on POSIX systems: the signals are blocked in every thread and
// taken by one waiting thread, so the cleanup runs as ordinary code and not
// inside a signal handler.
#include "core/platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace nolt::interrupt {

void onInterrupt(std::function<void()> cleanup) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Threads started later inherit the mask; started programs get the
    // default one back (proc::start).
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread([set, cleanup = std::move(cleanup)] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        if (cleanup) cleanup();
        ::_exit(0);
    }).detach();
}

}  // namespace nolt::interrupt
