// nolt_answer: a windowless program that answers as told, for tests of a
// program that starts another one and reads its answer (the launcher checking
// a new updater, proc::run).
//
// Its environment says what it does, in this order: NOLT_ANSWER_HANG set to
// anything makes it wait (for ten minutes) before doing the rest;
// NOLT_ANSWER_TEXT is written to its standard output as it is;
// NOLT_ANSWER_EXIT is its exit status (0 when unset).
#include <cstdlib>
#include <string>
#include <vector>

#include "core/platform/clock.h"
#include "core/platform/entry.h"
#include "core/platform/env.h"
#include "core/platform/ui.h"

int noltMain(const std::vector<std::string>&) {
    if (nolt::env::get("NOLT_ANSWER_HANG")) nolt::clock::sleepMs(600000);
    if (auto text = nolt::env::get("NOLT_ANSWER_TEXT")) nolt::ui::writeOut(*text);
    auto code = nolt::env::get("NOLT_ANSWER_EXIT");
    return code ? static_cast<int>(std::strtol(code->c_str(), nullptr, 10)) : 0;
}
