// Interruptions on Windows: the console control handler, which the system
// runs on a thread of its own for Ctrl+C, Ctrl+Break and the console's close.
#include "core/platform/interrupt.h"

#include <windows.h>

#include <utility>

namespace nolt::interrupt {
namespace {

std::function<void()>& cleanupSlot() {
    static std::function<void()> slot;
    return slot;
}

BOOL WINAPI onControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (cleanupSlot()) cleanupSlot()();
            ExitProcess(0);
        default:
            return FALSE;
    }
}

}  // namespace

void onInterrupt(std::function<void()> cleanup) {
    cleanupSlot() = std::move(cleanup);
    // Refused, an interruption ends the program as it would anyway, only
    // without the cleanup; there is nothing better to do about it here.
    (void)SetConsoleCtrlHandler(onControl, TRUE);
}

}  // namespace nolt::interrupt
