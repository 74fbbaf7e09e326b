// End to end: the installer program (built with its base client URL pointing
// at the fixture server) driven through its console by a test, against a
// synthetic base client archive of just over 100 MiB, with a copy of
// nolt_argdump as powershell.exe and as the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#ifndef _WIN32
#include <signal.h>
#endif
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "argdump_reader.h"
#include "core/download/digest.h"
#include "core/platform/clock.h"
#include "core/platform/codepage.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "core/platform/lock.h"
#include "core/theme/theme.h"
#include "tests/installer/fixtures.h"
#include "tests/installer/support.h"
#include "tests/support/httpfixture/fixture_server.h"
#include "tests/support/testutil/child_process.h"
#include "tests/support/testutil/testutil.h"
#include "tests/support/zipwriter/zipwriter.h"

#if !defined(NOLT_E2E_PORT) || !defined(NOLT_E2E_PINNED_SHA256)
#error "NOLT_E2E_PORT and NOLT_E2E_PINNED_SHA256 must be set by the build"
#endif

namespace nolt::installer {
namespace {

using nolt::testutil::FixtureServer;
using testutil::ChildOptions;
using testutil::ChildProcess;
using testutil::TempDir;

constexpr std::uint16_t kPort = NOLT_E2E_PORT;
const std::string kBase = "http://127.0.0.1:" + std::to_string(kPort);
// Every archive entry sits below this folder, while the tests look for the files directly in the
// root. The installer therefore has to strip it during extraction.
const std::string kWrap = "CS Tessel 2.5.7.0/";
// The rules around the result and error reports are 47 characters wide, one less than the 48 of
// the banner, so the two cannot share a constant.
const std::string kRule47(47, '=');
// "Nolt Тест's root": spaces, Cyrillic letters and an apostrophe.
const std::string kRootName = "Nolt \xD0\xA2\xD0\xB5\xD1\x81\xD1\x82's root";

const std::string kConfigCfg = "bind \"w\" \"+forward\"\r\nname \"Player\"\r\nrate \"25000\"\r\n";
const std::string kUserConfigCfg = "bind \"F1\" \"nolt_csdm\"";
// A name as an archiver on a Russian Windows stored it: "Читатель" in code
// page 866, flag bit 11 clear.
const std::string kCp866Name = "\x97\xA8\xE2\xA0\xE2\xA5\xAB\xEC.txt";

// "%.1f KB" below 1 MiB, else "%.1f MB".
std::string sizeText(std::int64_t n) {
    char buf[64];
    // The unit is chosen before rounding. 1536 gives "1.5 KB" and 104857600 gives "100.0 MB",
    // while 1048575, one byte below the limit, still gives "1024.0 KB".
    if (n < 1048576) {
        std::snprintf(buf, sizeof buf, "%.1f KB", n / 1024.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MB", n / 1048576.0);
    }
    return buf;
}

std::string readOr(const std::string& path) {
    auto r = fs::readFile(path);
    // A failed read yields a text that names the path instead of stopping the test. It shows up in
    // the failed comparison, and two unreadable files still compare unequal because their paths
    // differ.
    return r ? *r : "<unreadable " + path + ">";
}

std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t a = text.find(from);
    if (a == std::string::npos) return "<no " + from + ">";
    // The search for the end begins after the opening text, so an earlier occurrence of the end
    // marker is passed over. For "a]b[c]" with "[" and "]" the result is "c". A missing marker
    // gives a readable "<no ...>" text for the failure message.
    const std::size_t b = text.find(to, a + from.size());
    if (b == std::string::npos) return "<no " + to + ">";
    return text.substr(a + from.size(), b - a - from.size());
}

// The base client archive: a wrapping folder with the game in it. `method`
// packs the small files (stored ones make the same bytes with any zlib).
void writeArchive(const std::string& path, const std::string& gameExe, std::uint64_t bigSize, bool withValve = true,
                  const testzip::EntryOptions& method = testzip::deflated()) {
    using namespace nolt::testzip;
    Writer w(path);
    w.add(kWrap, "", stored());
    EntryOptions game = method;
    w.add(kWrap + "cstrike.exe", gameExe, game.attributes(kHostUnix, unixAttributes(0100755)));
    w.add(kWrap + "hw.dll", "not really a library", method);
    w.add(kWrap + "cstrike/", "", stored());
    w.add(kWrap + "cstrike/liblist.gam", "game \"Counter-Strike\"\r\n", method);
    w.add(kWrap + "cstrike/" + kCp866Name, "read me", testzip::EntryOptions(method).attributes(kHostDos, 0x20));
    w.add(kWrap + "cstrike/config.cfg", kConfigCfg, method);
    w.add(kWrap + "cstrike/userconfig.cfg", kUserConfigCfg, method);
    w.add(kWrap + "cstrike/resource/GameMenu.res", testutil::kGameMenuRes, method);
    w.add(kWrap + "cstrike/resource/TrackerScheme.res", testutil::kTrackerSchemeRes, method);
    w.add(kWrap + "cstrike/resource/ClientScheme.res", testutil::kClientSchemeRes, method);
    w.add(kWrap + "cstrike/resource/ChatScheme.res", testutil::kChatSchemeRes, method);
    if (withValve) w.add(kWrap + "valve/liblist.gam", "game \"Half-Life\"\r\n", method);
    w.add(kWrap + "platform/resource/TrackerScheme.res", testutil::kTrackerSchemeRes, method);
    if (bigSize > 0) {
        // Incompressible bytes (xorshift), stored, written piece by piece.
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        w.addStreamed(kWrap + (withValve ? "valve/pak0.pak" : "cstrike/pak0.pak"), bigSize,
                      [&](char* b, std::size_t n) {
                          for (std::size_t i = 0; i < n; ++i) {
                              x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                              b[i] = static_cast<char>(x >> 24);
                          }
                      },
                      stored());
    }
    ASSERT_TRUE(w.finish());
}

class InstallerEndToEnd : public ::testing::Test {
protected:
    // The archives are made once for all cases and removed at the end.
    static void SetUpTestSuite() {
        work_ = new TempDir("nolt-installer-e2e-");
        auto game = fs::readFile(nolt::testutil::builtProgram("nolt_argdump"));
        ASSERT_TRUE(game) << game.error().message;
        // The payload is 100 * 1024 * 1024 bytes and is stored without compression, so the
        // finished archive is a little larger than 100 MiB and passes the installer's size check.
        writeArchive(work_->at("big.zip"), *game, 104857600);
        // Zero leaves out the large entry. The result is a valid archive that downloads completely
        // and can be refused for its size alone.
        writeArchive(work_->at("small.zip"), *game, 0);
        server_ = new FixtureServer(kPort);
    }
    static void TearDownTestSuite() {
        delete server_;  // first: it may still hold a served file open
        server_ = nullptr;
        delete work_;
        work_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server_->running()) << server_->error();
        tmp_ = std::make_unique<TempDir>("nolt-installer-e2e-run-");
        for (const char* f : {"home/Desktop", "tmp", "cwd"}) tmp_->folder(f);
        home_ = tmp_->at("home");
        childTmp_ = tmp_->at("tmp");
        ps_ = tmp_->at("ps/powershell.exe");
        testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), ps_);
        root_ = tmp_->at(kRootName);
        server_->route("/CS_Tessel.zip", nolt::testutil::fileRoute(work_->at("big.zip")));
    }
    void TearDown() override {
        // A program of the installation may still be on its way out with its
        // file in use (Windows): the folder goes once it lets go.
        if (!tmp_) return;
        (void)testutil::waitUntil([&] { return !tmp_->made() || fs::removeAll(tmp_->path()).has_value(); },
                                  std::chrono::seconds(10), std::chrono::milliseconds(50));
        tmp_.reset();
    }

    struct Run {
        std::string out;
        // Stays at -1 when the child could not be started, so a caller that expects 0 fails.
        int status = -1;
    };
    // Starts the installer, feeds it the answers, and collects what it printed.
    Run runInstaller(const std::string& answers, const std::string& program = "NoltCS-Setup-e2e") {
        ChildOptions o;
        o.program = nolt::testutil::builtProgram(program);
        o.workDir = tmp_->at("cwd");
        o.env = {
            {"USERPROFILE", home_},
            {"HOME", home_},
            {"OneDrive", std::nullopt},
            {"TMP", childTmp_},
            {"TEMP", childTmp_},
            {"TMPDIR", childTmp_},
            {"PATH", paths::dir(ps_) + testutil::kPathListSeparator + env::get("PATH").value_or("")},
        };
        auto child = ChildProcess::start(o);
        EXPECT_TRUE(child) << (child ? "" : child.error().message);
        if (!child) return {};
        (*child)->write(answers);
        (*child)->closeInput();
        Run r;
        r.status = (*child)->finish();
        r.out = (*child)->output();
        return r;
    }

    std::string defaultFolder() const { return paths::join(home_, "Games", "NoltCS 1.6"); }
    // The dialogue up to the confirmation; a folder that exists is announced
    // as moved aside before the question.
    std::string prompts(const std::string& target, bool exists = false) const {
        return bannerText() + "Install folder [" + defaultFolder() + "]: Target: " + target + "\n" +
               (exists ? "Existing folder will be moved aside to: " + target + ".backup-<date>-<time>\n" : "") +
               "Continue? [Y/n]: ";
    }
    std::string bannerText() const {
        const std::string rule(48, '=');
        return rule + "\n            NOLTCS 1.6 \xE2\x80\x94 AUTO UPDATE EDITION\n             Installer v0.7.0\n" + rule +
               "\n\nThis installer creates a separate NoltCS build with:\n  - Tessel base\n"
               "  - Nolt dark/orange menu theme\n  - Nolt background\n  - Nolt quick-connect items\n"
               "  - NoltCS API bridge + auto updater\n  - monitoring API: 127.0.0.1:" +
               std::to_string(kPort) + "\n\n";
    }
    std::string at(const std::string& rel) const {
        std::string r = rel;
        for (char& c : r)
            if (c == '/') c = paths::separator;
        return paths::join(root_, r);
    }
    // Folders next to the root named "<root name>.backup-YYYYMMDD-HHMMSS".
    std::vector<std::string> backups() const {
        std::vector<std::string> out;
        auto list = fs::listDir(tmp_->path());
        if (!list) return out;
        const std::string prefix = kRootName + ".backup-";
        for (const auto& e : *list) {
            if (e.name.rfind(prefix, 0) != 0) continue;
            const std::string stamp = e.name.substr(prefix.size());
            bool form = stamp.size() == 15 && stamp[8] == '-';
            for (std::size_t i = 0; form && i < stamp.size(); ++i)
                if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) form = false;
            EXPECT_TRUE(form) << e.name;
            EXPECT_TRUE(e.isDir) << e.name;
            out.push_back(paths::join(tmp_->path(), e.name));
        }
        return out;
    }
    // A failure before step 2: the previous installation (its one file
    // previous.txt) is where it was, nothing moved aside, no working folder.
    void expectPreviousFolderUntouched() const {
        auto listing = fs::listDir(root_);
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->size(), 1u);
        EXPECT_EQ(readOr(at("previous.txt")), "the previous installation");
        EXPECT_TRUE(backups().empty());
        expectNoWorkingFolder();
    }
    void expectNoWorkingFolder() const {
        auto list = fs::listDir(childTmp_);
        ASSERT_TRUE(list);
        for (const auto& e : *list) EXPECT_NE(e.name.rfind("noltcs-v060-", 0), 0u) << "left behind: " << e.name;
    }

    // Waits until no launcher (or updater) runs in root any more: both hold
    // the installation's lock while they run. On the host that lock lives in
    // the temporary folder the children were given.
    void waitForLauncherEnd(const std::string& root) const {
        testutil::ScopedEnv tmp("TMPDIR", childTmp_);
        std::string error;
        const bool free = testutil::waitUntil(
            [&] {
                auto lock = lock::tryLockInstance(root);
                if (!lock) error = lock.error().message;
                return !lock || lock->held();
            },
            std::chrono::seconds(60));
        ASSERT_EQ(error, "");
        ASSERT_TRUE(free) << "the launcher still runs in " << root;
    }
    // The launcher the installer started hands over to the updater, which
    // starts it again for the game: waits for the end of that chain in root
    // and checks that it went through the updater to the game. On Windows the
    // game (a copy of nolt_argdump) records its start; the host copy of the
    // game is not executable (copies are made 0666), so there the chain ends
    // with the launcher's server stage and a failed start.
    void waitForLauncherChain(const std::string& root) const {
        const std::string game = paths::join(root, "cstrike.exe");
        const std::string clientLogPath = paths::join(root, "noltcs", "client.log");
        const bool ended = testutil::waitUntil(
            [&] {
                if constexpr (testutil::kWindows) {
                    return nolt::testutil::readArgDump(game).has_value();
                } else {
                    return readOr(clientLogPath).find("API fallback") != std::string::npos;
                }
            },
            std::chrono::seconds(60));
        const std::string clientLog = readOr(clientLogPath);
        EXPECT_TRUE(ended) << "client.log:\n"
                           << clientLog << "\nupdater.log:\n"
                           << readOr(paths::join(root, "noltcs", "updates", "updater.log"));
        EXPECT_NE(clientLog.find(" Updater started\r\n"), std::string::npos) << clientLog;
        if constexpr (testutil::kWindows) {
            auto d = nolt::testutil::readArgDump(game);
            ASSERT_TRUE(d);
            EXPECT_EQ(d->args, (std::vector<std::string>{"-game", "cstrike"}));
        }
        waitForLauncherEnd(root);  // it exits right after starting the game
    }
    // Waits until the clock has left the second in which `backup`
    // ("<root>.backup-YYYYMMDD-HHMMSS") was named, so that the next backup
    // gets another name.
    static void waitPastSecondOf(const std::string& backup) {
        const int second = std::stoi(backup.substr(backup.size() - 2));
        ASSERT_TRUE(testutil::waitUntil([&] { return clock::now().second != second; }, std::chrono::seconds(3),
                                        std::chrono::milliseconds(10)))
            << "the clock does not move on";
    }

    // A real shortcut at lnk that starts root\NoltCS.exe in root.
    static void expectShortcutTo(const std::string& lnk, const std::string& root) {
#ifdef _WIN32
        auto link = testutil::readShortcut(lnk);
        ASSERT_TRUE(link) << "no shortcut at " << lnk;
        EXPECT_EQ(link->target, paths::join(root, "NoltCS.exe"));
        EXPECT_EQ(link->workDir, root);
        EXPECT_EQ(link->description, "NoltCS 1.6");
        // PowerShell is given the icon as one text, "NoltCS.ico,0". A real shortcut stores the
        // file and the index apart, so they are checked separately.
        EXPECT_EQ(link->iconFile, paths::join(root, "NoltCS.ico"));
        EXPECT_EQ(link->iconIndex, 0);
#else
        (void)lnk, (void)root;
#endif
    }

    // Plain pointers, because SetUpTestSuite and TearDownTestSuite control when the objects are
    // made and in which order they go. They are null outside that span.
    static TempDir* work_;
    static FixtureServer* server_;
    std::unique_ptr<TempDir> tmp_;
    // Paths below tmp_, filled in by SetUp. They are valid names for one case and are computed
    // anew for the next.
    std::string home_, childTmp_, ps_, root_;
};

TempDir* InstallerEndToEnd::work_ = nullptr;
FixtureServer* InstallerEndToEnd::server_ = nullptr;

// An exception that reaches main is reported like a failed installation: the
// error report, the error log, "Press Enter to close...", exit status 0.
TEST(InstallerUnexpectedError, ReportedLikeAFailedInstallation) {
    TempDir tmp("nolt-installer-unexpected-");
    tmp.folder("tmp");
    ChildOptions o;
    o.program = nolt::testutil::builtProgram("nolt_unexpected_setup");
    o.env = {{"TMP", tmp.at("tmp")}, {"TEMP", tmp.at("tmp")}, {"TMPDIR", tmp.at("tmp")}};
    auto child = ChildProcess::start(o);
    ASSERT_TRUE(child) << child.error().message;
    (*child)->closeInput();
    // The installer reports failures through its text and the log, not through the exit status, so
    // a status of 0 says nothing about success here or in the cases below.
    EXPECT_EQ((*child)->finish(), 0);
    // The text of bad_alloc differs between standard libraries, so it is asked for at run time
    // instead of being written into the test.
    const std::string error = std::string("unexpected error: ") + std::bad_alloc().what();
    EXPECT_EQ((*child)->output(), "Install folder: \n" + kRule47 + "\nINSTALLATION ERROR\n" + kRule47 + "\n" + error +
                                      "\nError log: %TEMP%\\NoltCS-Setup-error.log\n\nPress Enter to close...");
    const std::string log = readOr(tmp.at("tmp/NoltCS-Setup-error.log"));
    const std::size_t stampEnd = log.find("\r\n");
    ASSERT_NE(stampEnd, std::string::npos) << log;
    // The time stamp before the first line end changes from run to run, so the comparison starts
    // at that line end and covers everything after it.
    EXPECT_EQ(log.substr(stampEnd), "\r\n" + error + "\r\n");
}

TEST_F(InstallerEndToEnd, CancelledAtTheConfirmation) {
    // The first answer is blank and selects the default folder, and the second declines.
    Run r = runInstaller("  \r\nn\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts(defaultFolder()) + "Cancelled.\n\nPress Enter to close...");
    // The parent folder is checked, not just the target, so no part of the default path may be
    // created before the confirmation.
    EXPECT_FALSE(fs::stat(paths::join(home_, "Games")));
    EXPECT_EQ(server_->requestCount("/CS_Tessel.zip"), 0u);

    // A folder that exists (a parent folder of other games, say) is announced
    // before the question; cancelling leaves it as it is.
    tmp_->write(kRootName + "/other game/game.exe", "another game");
    // The root now exists with someone else's file in it, which brings up the line about moving it
    // aside. The count below shows that declining comes before any download.
    r = runInstaller(root_ + "\nn\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts(root_, true) + "Cancelled.\n\nPress Enter to close...");
    EXPECT_EQ(readOr(at("other game/game.exe")), "another game");
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(server_->requestCount("/CS_Tessel.zip"), 0u);
}

TEST_F(InstallerEndToEnd, RootThatIsAFileIsNotMovedAside) {
    tmp_->write(kRootName, "a file, not a folder");
    // The download of step 1 runs in full before the file in the way is met, so the failure shows
    // up under step 2.
    Run r = runInstaller(root_ + "\ny\n");
    EXPECT_EQ(r.status, 0);
    const std::string step2 = "\n[2/8] Preparing installation folder...\n\n" + kRule47 + "\nINSTALLATION ERROR\n" +
                              kRule47 + "\n";
    const std::size_t at2 = r.out.find(step2);
    ASSERT_NE(at2, std::string::npos) << r.out;
    // The error line is cut out of the output because its wording depends on the system. It runs
    // from the end of the report heading to the next line end, and the same text must turn up in
    // the log.
    const std::string error = r.out.substr(at2 + step2.size(), r.out.find('\n', at2 + step2.size()) - at2 - step2.size());
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(kRootName), std::string::npos) << "the folder-creation error names the folder: " << error;
    // Guards the reason for the failure: the file has to be refused when the folder is created,
    // not because an attempt to move it to a backup went wrong.
    EXPECT_EQ(error.rfind("cannot backup", 0), std::string::npos) << error;
    EXPECT_EQ(readOr(root_), "a file, not a folder");
    EXPECT_EQ(r.out.find("moved aside"), std::string::npos) << "a file is not moved aside: " << r.out;
    EXPECT_TRUE(backups().empty());
    expectNoWorkingFolder();
    const std::string log = readOr(paths::join(childTmp_, "NoltCS-Setup-error.log"));
    EXPECT_NE(log.find("\r\n" + error + "\r\n"), std::string::npos) << log;
}

TEST_F(InstallerEndToEnd, MissingValveFailsTheFinalCheck) {
    auto game = fs::readFile(nolt::testutil::builtProgram("nolt_argdump"));
    ASSERT_TRUE(game);
    const std::string archive = tmp_->at("novalve.zip");
    // The archive is as large as the normal one, so the size check passes and the missing folder
    // is what stops the run.
    writeArchive(archive, *game, 104857600, false);
    server_->route("/CS_Tessel.zip", nolt::testutil::fileRoute(archive));
    Run r = runInstaller(root_ + "\ny\n");
    // The route goes back to the shared archive before the file is deleted, so the server no
    // longer points at a path that is about to vanish.
    server_->route("/CS_Tessel.zip", nolt::testutil::fileRoute(work_->at("big.zip")));
    (void)fs::removeFile(archive);
    EXPECT_EQ(r.status, 0);
    const std::string error = "required file/folder missing: " + paths::join(root_, "valve");
    EXPECT_NE(r.out.find("[8/8] Final check...\n\n" + kRule47 + "\nINSTALLATION ERROR\n" + kRule47 + "\n" + error +
                         "\nError log: %TEMP%\\NoltCS-Setup-error.log\n\nPress Enter to close..."),
              std::string::npos)
        << r.out;
    // No rollback: the new root stays as far as it got.
    EXPECT_TRUE(fs::stat(at("cstrike/resource/BackgroundLayout.txt")));
    // The screen shows the error between fixed lines, while the log puts it after a time stamp.
    // Searching with both line ends makes sure it is a whole line there.
    const std::string log = readOr(paths::join(childTmp_, "NoltCS-Setup-error.log"));
    EXPECT_NE(log.find("\r\n" + error + "\r\n"), std::string::npos) << log;
    expectNoWorkingFolder();
}

TEST_F(InstallerEndToEnd, DownloadFailuresLeaveThePreviousFolder) {
    tmp_->write(kRootName + "/previous.txt", "the previous installation");
    server_->route("/gone.zip", nolt::testutil::textRoute(404, "Not Found", "nothing here"));
    server_->route("/moved.zip", nolt::testutil::redirectRoute(302, "/gone.zip"));
    server_->route("/cached.zip", nolt::testutil::textRoute(304, "Not Modified", ""));
    const std::pair<const char*, const char*> cases[] = {
        {"/moved.zip", "download failed: HTTP 404 Not Found"},
        {"/cached.zip", "download failed: HTTP 304 Not Modified"},
    };
    for (const auto& [from, error] : cases) {
        SCOPED_TRACE(from);
        server_->route("/CS_Tessel.zip", nolt::testutil::redirectRoute(302, from));
        Run r = runInstaller(root_ + "\n\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, prompts(root_, true) + "\n[1/8] Downloading Tessel 2.5.7.0...\n\n" + kRule47 +
                             "\nINSTALLATION ERROR\n" + kRule47 + "\n" + error +
                             "\nError log: %TEMP%\\NoltCS-Setup-error.log\n\nPress Enter to close...");
        const std::string log = readOr(paths::join(childTmp_, "NoltCS-Setup-error.log"));
        const std::size_t stampEnd = log.find("\r\n");
        ASSERT_NE(stampEnd, std::string::npos) << log;
        EXPECT_EQ(log.substr(stampEnd), "\r\n" + std::string(error) + "\r\n") << log;
        expectPreviousFolderUntouched();
    }
}

// An installer built with the base client's SHA-256 takes no other archive:
// one that differs stops step 1 with both digests, before the previous folder
// is touched; the pinned archive installs.
TEST_F(InstallerEndToEnd, PinnedBaseClient) {
    const std::string pinnedZip = tmp_->at("pinned.zip");
    writeArchive(pinnedZip, "MZ a stand-in game", 104857600, true, testzip::stored());
    auto pinned = fileSHA256(pinnedZip);
    ASSERT_TRUE(pinned) << pinned.error().message;
    ASSERT_EQ(*pinned, NOLT_E2E_PINNED_SHA256)
        << "the pinned archive of this test changed: give nolt_build_settings_installer_pinned "
           "(tests/installer/CMakeLists.txt) its new digest";
    auto other = fileSHA256(work_->at("big.zip"));
    ASSERT_TRUE(other) << other.error().message;
    tmp_->write(kRootName + "/previous.txt", "the previous installation");

    {
        Run r = runInstaller(root_ + "\ny\n", "NoltCS-Setup-e2e-pinned");
        EXPECT_EQ(r.status, 0);
        const std::string error = "downloaded file is not the expected Tessel archive: SHA-256 " + *other +
                                  ", expected " + *pinned +
                                  " (damaged or replaced on the way; nothing was installed, try again later)";
        const std::string tail = "\nDownloaded: " + sizeText(fs::stat(work_->at("big.zip"))->size) + "\n\n" + kRule47 +
                                 "\nINSTALLATION ERROR\n" + kRule47 + "\n" + error +
                                 "\nError log: %TEMP%\\NoltCS-Setup-error.log\n\nPress Enter to close...";
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
        const std::string log = readOr(paths::join(childTmp_, "NoltCS-Setup-error.log"));
        EXPECT_NE(log.find("\r\n" + error + "\r\n"), std::string::npos) << log;
        expectPreviousFolderUntouched();
    }

    server_->route("/CS_Tessel.zip", nolt::testutil::fileRoute(pinnedZip));
    Run r = runInstaller(root_ + "\ny\nn\n", "NoltCS-Setup-e2e-pinned");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nDownloaded: " + sizeText(fs::stat(pinnedZip)->size) + "\nVerified: SHA-256 " + *pinned +
                         "\n[2/8] Preparing installation folder...\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nNOLTCS 1.6 v0.7.0 INSTALLED\n"), std::string::npos) << r.out;
    EXPECT_EQ(readOr(at("cstrike.exe")), "MZ a stand-in game");
    EXPECT_EQ(backups().size(), 1u);
    expectNoWorkingFolder();
}

// Standard input at its end from the start: every answer is empty, so the
// default folder is used, the installation runs, and the launcher is started.
TEST_F(InstallerEndToEnd, InputAtItsEndFromTheStart) {
    const std::string root = defaultFolder();
    Run r = runInstaller("");
    EXPECT_EQ(r.status, 0);
    const std::string head = prompts(root) + "\n[1/8] Downloading Tessel 2.5.7.0...\n";
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
    const std::string tail = "[8/8] Final check...\n\n" + kRule47 + "\nNOLTCS 1.6 v0.7.0 INSTALLED\n" + kRule47 +
                             "\nFolder: " + root + "\nAPI: " + kBase + "/api/v1\n"
                             "Desktop shortcut: NoltCS 1.6\n\nLaunch NoltCS now? [Y/n]: ";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(r.out.find("Existing folder found"), std::string::npos);
    EXPECT_EQ(r.out.find("Press Enter"), std::string::npos);
    expectNoWorkingFolder();
    // The stand-in PowerShell exits 0 and writes nothing, like Wine's own: on
    // Windows the shortcut is there all the same, made by the installer.
    if constexpr (testutil::kWindows) {
        EXPECT_EQ(r.out.find("Warning: main shortcut"), std::string::npos) << r.out;
        expectShortcutTo(paths::join(home_, "Desktop", "NoltCS 1.6.lnk"), root);
    }
    EXPECT_EQ(readOr(paths::join(root, "NoltCS.exe")), readOr(nolt::testutil::builtProgram("NoltCS")));

    // The launcher ran (the empty answer is yes): wait for the end of its chain.
    waitForLauncherChain(root);
}

// The player presses Ctrl+C (or closes the terminal) during a slow download:
// the working folder with the partial archive goes, and a folder an earlier
// killed run left behind is removed at the start.
TEST_F(InstallerEndToEnd, InterruptedDownloadLeavesNoWorkingFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "no console control events for a child with piped streams under Wine";
#else
    nolt::testutil::Route slow = nolt::testutil::fileRoute(work_->at("big.zip"));
    slow.pieceSize = 64 * 1024;
    slow.pieceDelayMs = 5;
    server_->route("/CS_Tessel.zip", slow);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        const std::string stale = paths::join(childTmp_, "noltcs-v060-killed");
        ASSERT_TRUE(fs::makeDirs(stale));
        ASSERT_TRUE(fs::writeFile(paths::join(stale, "CS_Tessel.zip"), "partial"));

        ChildOptions o;
        o.program = nolt::testutil::builtProgram("NoltCS-Setup-e2e");
        o.workDir = tmp_->at("cwd");
        o.env = {{"USERPROFILE", home_}, {"HOME", home_}, {"TMPDIR", childTmp_}, {"TMP", childTmp_},
                 {"TEMP", childTmp_}};
        auto child = ChildProcess::start(o);
        ASSERT_TRUE(child) << child.error().message;
        (*child)->write(root_ + "\ny\n");

        // Wait until the archive is coming in.
        std::string archive;
        (void)testutil::waitUntil(
            [&] {
                for (const auto& e : fs::listDir(childTmp_).value_or(std::vector<fs::DirEntry>{})) {
                    const std::string a = paths::join(childTmp_, e.name, "CS_Tessel.zip");
                    if (e.name.starts_with("noltcs-v060-") && e.name != "noltcs-v060-killed") {
                        auto info = fs::stat(a);
                        if (info && info->size > 0) archive = a;
                    }
                }
                return !archive.empty();
            },
            std::chrono::seconds(20));
        ASSERT_FALSE(archive.empty()) << "no download seen";
        EXPECT_TRUE(fs::isNotFound(stale));
        ASSERT_TRUE((*child)->sendSignal(sig));
        (*child)->closeInput();
        EXPECT_EQ((*child)->finish(), 0);
        expectNoWorkingFolder();
        EXPECT_FALSE(fs::stat(root_ + "/hl.exe")) << "the installation went on";
    }
#endif
}

TEST_F(InstallerEndToEnd, TooSmallThenInstallTwiceAndLaunch) {
    tmp_->write(kRootName + "/previous.txt", "the previous installation");
    const std::int64_t bigSize = fs::stat(work_->at("big.zip"))->size;
    const std::int64_t smallSize = fs::stat(work_->at("small.zip"))->size;
    ASSERT_GT(bigSize, 104857600);

    // 1. A complete download that is too small: the error report, the error
    // log, and the previous folder untouched.
    server_->route("/CS_Tessel.zip", nolt::testutil::fileRoute(work_->at("small.zip")));
    {
        Run r = runInstaller(root_ + "\ny\n");
        EXPECT_EQ(r.status, 0);
        const std::string error = "downloaded file is unexpectedly small: " + sizeText(smallSize);
        const std::string head = prompts(root_, true) + "\n[1/8] Downloading Tessel 2.5.7.0...\n";
        ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
        const std::string tail = "\rDownloading base: 100%  (" + sizeText(smallSize) + " / " + sizeText(smallSize) +
                                 ")\n" + kRule47 + "\nINSTALLATION ERROR\n" + kRule47 + "\n" + error +
                                 "\nError log: %TEMP%\\NoltCS-Setup-error.log\n\nPress Enter to close...";
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
        const std::string log = readOr(paths::join(childTmp_, "NoltCS-Setup-error.log"));
        const std::size_t stampEnd = log.find("\r\n");
        ASSERT_NE(stampEnd, std::string::npos) << log;
        EXPECT_EQ(log.substr(stampEnd), "\r\n" + error + "\r\n") << log;
        expectPreviousFolderUntouched();
    }

    // 2. The real archive, the folder typed relative to the current folder
    // and the confirmation in Cyrillic; no launch. PowerShell makes the shortcut.
    // The Windows build runs this on a Russian system (tests/installer/CMakeLists.txt):
    // the archive's CP866 name arrives as Cyrillic, though the installer's own
    // code page is UTF-8.
    server_->route("/CS_Tessel.zip", nolt::testutil::fileRoute(work_->at("big.zip")));
    const std::string lnk = paths::join(home_, "Desktop", "NoltCS 1.6.lnk");
    tmp_->write("ps/powershell.exe.touch", lnk);
    const std::string relative = std::string("..") + paths::separator + kRootName;
    {
        Run r = runInstaller(relative + "\r\n\xD0\x94\xD0\xB0\r\nn\r\n");
        EXPECT_EQ(r.status, 0);
        auto found = backups();
        ASSERT_EQ(found.size(), 1u) << r.out;
        const std::string backup = found[0];
        const std::string size = sizeText(bigSize);
        const std::string head = prompts(root_, true) + "\n[1/8] Downloading Tessel 2.5.7.0...\n";
        ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
        const std::string progress = between(r.out, head, "\nDownloaded: ");
        EXPECT_EQ(progress.rfind("\rDownloading base:   0%  (", 0), 0u) << progress.substr(0, 200);
        const std::string last = "\rDownloading base: 100%  (" + size + " / " + size + ")";
        ASSERT_GE(progress.size(), last.size());
        EXPECT_EQ(progress.substr(progress.size() - last.size()), last);
        const std::string rest = "\nDownloaded: " + size + "\n[2/8] Preparing installation folder...\n"
                                 "Existing folder found. Moving it to:\n" + backup + "\n[3/8] Extracting Tessel...\n";
        EXPECT_NE(r.out.find(head + progress + rest), std::string::npos) << r.out;
        const std::string extracting = between(r.out, rest, "[4/8]");
        EXPECT_EQ(extracting.rfind("\rExtracting: ", 0), 0u) << extracting;
        ASSERT_GE(extracting.size(), 18u) << extracting;
        EXPECT_EQ(extracting.substr(extracting.size() - 18), "\rExtracting: 100%\n") << extracting;
        const std::string after = "[4/8] Installing NoltCS API bridge...\n"
                                  "[5/8] Applying NoltCS configuration...\n"
                                  "[6/8] Applying NoltCS Full UI...\n"
                                  "[7/8] Creating NoltCS shortcut...\n"
                                  "[8/8] Final check...\n\n" + kRule47 + "\nNOLTCS 1.6 v0.7.0 INSTALLED\n" + kRule47 +
                                  "\nFolder: " + root_ + "\nAPI: " + kBase + "/api/v1\n"
                                  "Desktop shortcut: NoltCS 1.6\n\nLaunch NoltCS now? [Y/n]: ";
        ASSERT_GE(r.out.size(), after.size());
        EXPECT_EQ(r.out.substr(r.out.size() - after.size()), after) << r.out;

        // The previous folder, whole, at the backup path.
        EXPECT_EQ(readOr(paths::join(backup, "previous.txt")), "the previous installation");
        EXPECT_FALSE(fs::stat(at("previous.txt")));
        expectNoWorkingFolder();
    }

    // The installation.
    for (const char* p : {"cstrike", "valve", "NoltCS.exe", "NoltUpdater.exe", "NoltCS.ico",
                          "noltcs/branding/avatar.png", "noltcs/api.json", "noltcs/update.json", "cstrike/noltcs.cfg",
                          "cstrike/resource/BackgroundLayout.txt"})
        EXPECT_TRUE(fs::stat(at(p))) << p;
    // As this process reads the name (the host: code page 437, whatever the locale).
    if constexpr (testutil::kWindows) {
        EXPECT_EQ(codepage::oemToUtf8(kCp866Name), "Читатель.txt") << "not run on a Russian system";
    }
    EXPECT_EQ(readOr(at("cstrike/" + codepage::oemToUtf8(kCp866Name))), "read me");
    EXPECT_EQ(readOr(at("NoltCS.exe")), readOr(nolt::testutil::builtProgram("NoltCS")));
    EXPECT_EQ(readOr(at("NoltUpdater.exe")), readOr(nolt::testutil::builtProgram("NoltUpdater")));
    EXPECT_EQ(readOr(at("NoltCS.ico")), readOr(testutil::sourceFile("installer/payload/NoltCS.ico")));
    EXPECT_EQ(readOr(at("noltcs/branding/avatar.png")), readOr(testutil::sourceFile("installer/payload/NoltCS-avatar.png")));
    EXPECT_EQ(readOr(at("cstrike.exe")), readOr(nolt::testutil::builtProgram("nolt_argdump")));
    EXPECT_EQ(fs::stat(at("valve/pak0.pak"))->size, 104857600);

    const testutil::ScriptValues values{kBase + "/api/v1", "127.0.0.1:" + std::to_string(kPort),
                                       "127.0.0.1:" + std::to_string(kPort), "192.0.2.10", "192.0.2.20"};
    EXPECT_EQ(readOr(at("cstrike/noltcs.cfg")), testutil::expectedNoltcsCfg(values));
    EXPECT_EQ(readOr(at("cstrike/nolt_servers.cfg")), testutil::expectedStaticServersCfg(values));
    EXPECT_EQ(readOr(at("cstrike/config.cfg")), "bind \"w\" \"+forward\"\r\nname \"Nolt | Gamer\"\nrate \"25000\"\r\n");
    EXPECT_EQ(readOr(at("cstrike/userconfig.cfg")), kUserConfigCfg + "\r\n\r\n// NoltCS\r\nexec \"noltcs.cfg\"\r\n");
    auto api = nlohmann::json::parse(readOr(at("noltcs/api.json")), nullptr, false);
    EXPECT_EQ(api.value("base_url", ""), kBase + "/api/v1");
    auto update = nlohmann::json::parse(readOr(at("noltcs/update.json")), nullptr, false);
    EXPECT_EQ(update.value("manifest_url", ""), kBase + "/noltcs/manifest.json");
    EXPECT_TRUE(nlohmann::json::parse(readOr(at("noltcs/build.json")), nullptr, false).is_object());

    // Theme: patched once, backups of the originals, tiles with the emblem.
    const std::string menu = readOr(at("cstrike/resource/GameMenu.res"));
    EXPECT_EQ(menu, theme::patchGameMenuText(testutil::kGameMenuRes)->text);
    EXPECT_EQ(readOr(at("cstrike/resource/GameMenu.res.nolt-backup")), testutil::kGameMenuRes);
    EXPECT_EQ(readOr(at("cstrike/resource/ClientScheme.res.nolt-backup")), testutil::kClientSchemeRes);
    EXPECT_EQ(readOr(at("platform/resource/TrackerScheme.res.nolt-backup")), testutil::kTrackerSchemeRes);
    EXPECT_NE(readOr(at("cstrike/resource/ClientScheme.res")).find("Button.BgColor\t\t\t" + testutil::kInstallerButtonBg),
              std::string::npos);
    EXPECT_EQ(readOr(at("cstrike/resource/ChatScheme.res")), theme::recolorSchemeText(testutil::kChatSchemeRes));
    EXPECT_EQ(readOr(at("cstrike/resource/BackgroundLayout.txt")), testutil::kExpectedLayout);
    EXPECT_FALSE(fs::stat(at("cstrike/resource/BackgroundLayout.txt.nolt-backup")));
    for (int k = 0; k < 12; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "cstrike/resource/background/nolt_%02d.tga", k);
        EXPECT_EQ(fs::stat(at(name)) ? fs::stat(at(name))->size : -1, 196626) << name;
    }
    // Pixel (785, 385) lies in the emblem: (241, 129, 32) only when the
    // installer found its emblem picture. Tile 7 covers x 768.., y 256..
    const std::string tile7 = readOr(at("cstrike/resource/background/nolt_07.tga"));
    const std::size_t off = 18 + (static_cast<std::size_t>(385 - 256) * 256 + (785 - 768)) * 3;
    ASSERT_GE(tile7.size(), off + 3);
    EXPECT_EQ(tile7.substr(off, 3), std::string("\x20\x81\xF1", 3));

    // The shortcut: PowerShell found through PATH, five arguments.
    auto ps = nolt::testutil::readArgDump(ps_);
    ASSERT_TRUE(ps) << "powershell.exe was not started";
    const auto q = [](std::string s) {
        std::string out;
        for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out;
    };
    const std::string sep(1, paths::separator);
    EXPECT_EQ(ps->args, (std::vector<std::string>{
                            "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                            "$ws=New-Object -ComObject WScript.Shell;$s=$ws.CreateShortcut('" +
                                q(paths::join(home_, "Desktop", "NoltCS 1.6.lnk")) + "');$s.TargetPath='" + q(root_) +
                                sep + "NoltCS.exe';$s.WorkingDirectory='" + q(root_) +
                                "';$s.Arguments='';$s.Description='NoltCS 1.6';$s.IconLocation='" + q(root_) + sep +
                                "NoltCS.ico,0';$s.Save()"}));
    EXPECT_EQ(readOr(lnk), "argdump") << "PowerShell's shortcut was replaced";
    EXPECT_FALSE(fs::stat(at("noltcs/client.log"))) << "the launcher ran although the answer was no";

    // 3. Again over the first result, PowerShell failing this time, and "y"
    // to the launch question. A second apart, so the backup names differ.
    // The installer makes the shortcut itself (Windows), or warns (host).
    {
        auto found = backups();
        ASSERT_EQ(found.size(), 1u);
        waitPastSecondOf(found[0]);
    }
    (void)fs::removeFile(ps_ + ".touch");
    tmp_->write("ps/powershell.exe.exit", "5");
    {
        Run r = runInstaller(root_ + "\n\ny\n");
        EXPECT_EQ(r.status, 0);
        const std::string warning =
            testutil::kWindows ? ""
                              : "Warning: main shortcut could not be created: exit status 5; create shortcut " + lnk +
                                    ": not supported on this system\n";
        EXPECT_NE(r.out.find("[7/8] Creating NoltCS shortcut...\n" + warning + "[8/8] Final check...\n"),
                  std::string::npos)
            << r.out;
        if constexpr (testutil::kWindows) expectShortcutTo(lnk, root_);
        EXPECT_NE(r.out.find("NOLTCS 1.6 v0.7.0 INSTALLED\n" + kRule47 + "\nFolder: " + root_ +
                             "\nAPI: " + kBase + "/api/v1\nDesktop shortcut: NoltCS 1.6\n\nLaunch NoltCS now? [Y/n]: "),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Press Enter"), std::string::npos);
    }
    auto found = backups();
    ASSERT_EQ(found.size(), 2u);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(readOr(paths::join(found[0], "previous.txt")), "the previous installation");
    EXPECT_EQ(readOr(paths::join(found[1], "NoltCS.exe")), readOr(nolt::testutil::builtProgram("NoltCS")));
    EXPECT_EQ(readOr(paths::join(found[1], "cstrike", "config.cfg")),
              "bind \"w\" \"+forward\"\r\nname \"Nolt | Gamer\"\nrate \"25000\"\r\n");
    EXPECT_FALSE(fs::stat(paths::join(found[1], "cstrike", "config.cfg.nolt-backup")));
    expectNoWorkingFolder();

    // The launcher ran: wait for the end of its chain before the folders go.
    waitForLauncherChain(root_);
    EXPECT_TRUE(fs::stat(at("noltcs/updates/updater.log"))) << "the updater did not run";
}

}  // namespace
}  // namespace nolt::installer
