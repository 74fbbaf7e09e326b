// A new updater for the players already in the field. NoltUpdater.exe never
// replaces itself, so a release that brings a new one ships it as an ordinary
// file, staged under noltcs\next\ with a record of what it must be, and the
// launcher, which runs while no updater does, puts it in place before it hands
// over:
//
//   noltcs\next\updater.exe    the new NoltUpdater.exe, byte for byte
//   noltcs\next\updater.json   {"sha256": "<64 hex digits of updater.exe>",
//                               "version": "<what it answers to --self-check>"}
//
// (Not named NoltUpdater.exe: every updater skips a patch file of that name
// wherever it lies, so that name would never arrive.)
#pragma once

#include <cstdint>
#include <string>

namespace nolt::launcher {

inline constexpr const char* kStagedUpdater = "noltcs/next/updater.exe";
inline constexpr const char* kStagedUpdaterRecord = "noltcs/next/updater.json";
// The argument a working updater answers with its version (updater/self_check.h).
inline constexpr const char* kSelfCheckFlag = "--self-check";

struct UpdaterSwapOptions {
    // How long the staged updater may take to answer its self-check.
    std::int64_t selfCheckLimitMs = 10000;
};

// Installs a staged updater, when there is one: its digest checked against the
// record, then a copy of it beside the target started once with
// "--self-check", which must print the record's version and end with status 0
// in time. Only then a copy of the old NoltUpdater.exe goes into the backup
// folder of the installed version (noltcs\updates\backup-<version>) and the
// checked copy takes the old one's place in one rename, so that a run killed at any point leaves a
// whole updater at NoltUpdater.exe: the old one until the rename, the new one
// after it; the next start finishes what is left. Logged in client.log:
// "updater update installed: <version>"; a staged updater that fails a check
// is removed with its folder, "updater update refused: <why>", and the old one
// stays; one that
// cannot be put in place now (NoltUpdater.exe held open, a full disk, no
// backup copy) stays
// staged for the next start, "updater update postponed: <why>".
void installStagedUpdater(const std::string& root, const UpdaterSwapOptions& options = {});

}  // namespace nolt::launcher
