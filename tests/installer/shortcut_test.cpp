// The desktop shortcut: the PowerShell script text, the PowerShell run played
// by a copy of nolt_argdump found through PATH, and the shortcut made through
// the shell's link object when PowerShell does not make it.
#include <gtest/gtest.h>

#include "argdump_reader.h"
#include "core/platform/env.h"
#include "installer/shortcut.h"
#include "tests/installer/support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace nolt::installer {
namespace {

using testutil::ScopedEnv;
using testutil::TempDir;

TEST(ShortcutScript, ApostropheInTheRootIsDoubled) {
    const std::string root = "C:\\Games\\Bob's Build";
    EXPECT_EQ(shortcutScript("C:\\Users\\Bob\\Desktop\\NoltCS 1.6.lnk", root + "\\NoltCS.exe", root, "", "NoltCS 1.6",
                             root + "\\NoltCS.ico"),
              "$ws=New-Object -ComObject WScript.Shell;"
              "$s=$ws.CreateShortcut('C:\\Users\\Bob\\Desktop\\NoltCS 1.6.lnk');"
              "$s.TargetPath='C:\\Games\\Bob''s Build\\NoltCS.exe';"
              "$s.WorkingDirectory='C:\\Games\\Bob''s Build';"
              "$s.Arguments='';"
              "$s.Description='NoltCS 1.6';"
              "$s.IconLocation='C:\\Games\\Bob''s Build\\NoltCS.ico,0';"
              "$s.Save()");
}

TEST(ShortcutScript, TypographicQuotesAreDoubledToo) {
    // «Bob’s» (U+2019) would otherwise end the PowerShell string.
    const std::string root = "D:\\Bob\xE2\x80\x99s";
    EXPECT_EQ(shortcutScript("D:\\Bob\xE2\x80\x99s\\Desktop\\x.lnk", root + "\\NoltCS.exe", root, "a'b", "N",
                             root + "\\NoltCS.ico"),
              "$ws=New-Object -ComObject WScript.Shell;"
              "$s=$ws.CreateShortcut('D:\\Bob\xE2\x80\x99\xE2\x80\x99s\\Desktop\\x.lnk');"
              "$s.TargetPath='D:\\Bob\xE2\x80\x99\xE2\x80\x99s\\NoltCS.exe';"
              "$s.WorkingDirectory='D:\\Bob\xE2\x80\x99\xE2\x80\x99s';"
              "$s.Arguments='a''b';"
              "$s.Description='N';"
              "$s.IconLocation='D:\\Bob\xE2\x80\x99\xE2\x80\x99s\\NoltCS.ico,0';"
              "$s.Save()");

    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"''", "''''"},
        {"\xE2\x80\x98", "\xE2\x80\x98\xE2\x80\x98"},                  // U+2018
        {"x\xE2\x80\x9Ay", "x\xE2\x80\x9A\xE2\x80\x9Ay"},              // U+201A
        {"\xE2\x80\x9B", "\xE2\x80\x9B\xE2\x80\x9B"},                  // U+201B
        {"\xE2\x80\x9C\xE2\x80\x9D", "\xE2\x80\x9C\xE2\x80\x9D"},      // double quotes stay
        {"\xE2\x80\x97 \xE2\x80\x94", "\xE2\x80\x97 \xE2\x80\x94"},    // neighbours stay
        {"\xE2\x80", "\xE2\x80"},                                      // cut sequence stays
        {"\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 $x `y", "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 $x `y"},
    };
    for (const auto& c : cases) EXPECT_EQ(quotePowerShellLiteral(c.in), c.out) << c.in;
}

TEST(ShortcutScript, PowerShellArguments) {
    EXPECT_EQ(powershellArguments("S"),
              (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", "S"}));
}

// A temporary home with a desktop, a stand-in powershell.exe on PATH.
class ShortcutRun : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = tmp_.at("home");
        tmp_.folder("home/Desktop");
        ps_ = tmp_.at("ps/powershell.exe");
        testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), ps_);
        profile_.emplace("USERPROFILE", home_);
        oneDrive_.emplace("OneDrive", std::nullopt);
        path_.emplace("PATH", paths::dir(ps_) + testutil::kPathListSeparator + env::get("PATH").value_or(""));
    }

    Status create(const std::string& root) {
        return createDesktopShortcut(paths::join(root, "NoltCS.exe"), root, "NoltCS 1.6", "",
                                     paths::join(root, "NoltCS.ico"));
    }
    std::string lnk() const { return paths::join(home_, "Desktop", "NoltCS 1.6.lnk"); }
    // The stand-in PowerShell writes `path`, as the real one does the shortcut.
    void powerShellWrites(const std::string& path) { tmp_.write("ps/powershell.exe.touch", path); }
    std::vector<std::string> psArgs() {
        auto d = nolt::testutil::readArgDump(ps_);
        return d ? d->args : std::vector<std::string>{};
    }

    TempDir tmp_;
    std::string home_, ps_;
    std::optional<ScopedEnv> profile_, oneDrive_, path_;
};

TEST_F(ShortcutRun, RunsPowerShellWithTheFiveArguments) {
    const std::string root = tmp_.at("Games/Nolt \xD0\xA2\xD0\xB5\xD1\x81\xD1\x82's \xE2\x80\x98root\xE2\x80\x99");
    powerShellWrites(lnk());
    auto st = create(root);
    ASSERT_TRUE(st) << st.error().message;
    // PowerShell's file stands: nothing else wrote over it.
    EXPECT_EQ(tmp_.read("home/Desktop/NoltCS 1.6.lnk").value_or(""), "argdump");
    const std::string q = quotePowerShellLiteral(root);
    const std::string lnk = quotePowerShellLiteral(paths::join(home_, "Desktop", "NoltCS 1.6.lnk"));
    EXPECT_EQ(psArgs(), (std::vector<std::string>{
                            "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                            "$ws=New-Object -ComObject WScript.Shell;$s=$ws.CreateShortcut('" + lnk +
                                "');$s.TargetPath='" + q + paths::separator + "NoltCS.exe';$s.WorkingDirectory='" + q +
                                "';$s.Arguments='';$s.Description='NoltCS 1.6';$s.IconLocation='" + q +
                                paths::separator + "NoltCS.ico,0';$s.Save()"}));
    EXPECT_NE(q.find("''s \xE2\x80\x98\xE2\x80\x98root\xE2\x80\x99\xE2\x80\x99"), std::string::npos) << q;
}

// With no desktop folder the shell's link object cannot save either: the
// error gives PowerShell's failure first, then that one.
TEST_F(ShortcutRun, NonZeroExitIsAnError) {
    ASSERT_TRUE(fs::removeAll(tmp_.at("home/Desktop")));
    tmp_.write("ps/powershell.exe.exit", "3");
    auto st = create(tmp_.at("root"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message.starts_with("exit status 3; create shortcut " + lnk() + ": "))
        << st.error().message;
}

TEST_F(ShortcutRun, ExitCodeIsShownAsTheSystemGivesIt) {
    // The stand-in exits with the integer in its ".exit" file. A crashed
    // PowerShell on Windows ends with 0xC0000005, an unsigned 32-bit code; on
    // the host only the low byte of an exit value survives.
    struct Case {
        const char* exitFile;
        const char* windows;
        const char* host;
    };
    const Case cases[] = {
        {"1", "exit status 1", "exit status 1"},
        {"255", "exit status 255", "exit status 255"},
        {"-1073741819", "exit status 3221225477", "exit status 5"},
        {"-1", "exit status 4294967295", "exit status 255"},
    };
    ASSERT_TRUE(fs::removeAll(tmp_.at("home/Desktop")));  // no way round PowerShell's failure
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitFile);
        tmp_.write("ps/powershell.exe.exit", c.exitFile);
        auto st = create(tmp_.at("root"));
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().message.starts_with(std::string(testutil::kWindows ? c.windows : c.host) + "; "))
            << st.error().message;
    }
}

TEST_F(ShortcutRun, OneDriveDesktopWhenItExists) {
    const std::string oneDrive = tmp_.at("OneDrive - Nolt");
    tmp_.folder("OneDrive - Nolt/Desktop");
    tmp_.write("OneDrive - Nolt/Desktop/NoltCS 1.6.lnk", "old");
    tmp_.write("home/Desktop/NoltCS 1.6.lnk", "old");
    tmp_.write("home/Desktop/Other.lnk", "keep");
    ScopedEnv od("OneDrive", oneDrive);

    EXPECT_EQ(desktopDirectory(), paths::join(oneDrive, "Desktop"));
    removeLegacyDesktopShortcuts();
    EXPECT_FALSE(tmp_.exists("OneDrive - Nolt/Desktop/NoltCS 1.6.lnk"));
    EXPECT_FALSE(tmp_.exists("home/Desktop/NoltCS 1.6.lnk"));
    EXPECT_TRUE(tmp_.exists("home/Desktop/Other.lnk"));

    powerShellWrites(paths::join(oneDrive, "Desktop", "NoltCS 1.6.lnk"));
    ASSERT_TRUE(create(tmp_.at("root")));
    EXPECT_TRUE(tmp_.exists("OneDrive - Nolt/Desktop/NoltCS 1.6.lnk"));
    EXPECT_FALSE(tmp_.exists("home/Desktop/NoltCS 1.6.lnk"));
    auto args = psArgs();
    ASSERT_EQ(args.size(), 5u);
    EXPECT_NE(args[4].find("CreateShortcut('" + paths::join(oneDrive, "Desktop", "NoltCS 1.6.lnk") + "')"),
              std::string::npos)
        << args[4];
}

TEST_F(ShortcutRun, LocalDesktopWhenOneDriveHasNone) {
    tmp_.write("home/Desktop/NoltCS 1.6.lnk", "old");
    ScopedEnv od("OneDrive", tmp_.at("NoOneDrive"));
    EXPECT_EQ(desktopDirectory(), paths::join(home_, "Desktop"));
    removeLegacyDesktopShortcuts();  // the missing OneDrive folder is no error
    EXPECT_FALSE(tmp_.exists("home/Desktop/NoltCS 1.6.lnk"));
    ScopedEnv empty("OneDrive", "");
    EXPECT_EQ(desktopDirectory(), paths::join(home_, "Desktop"));
}

TEST_F(ShortcutRun, PowerShellOnlyFromPath) {
    // A powershell.exe in the current folder (a downloads folder, say) is never run.
    const std::string here = tmp_.at("downloads");
    testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), paths::join(here, "powershell.exe"));
    tmp_.folder("empty");
    ScopedEnv onlyEmpty("PATH", tmp_.at("empty"));
    auto before = fs::currentDir();
    ASSERT_TRUE(before);
#ifdef _WIN32
    ASSERT_TRUE(SetCurrentDirectoryW(win::toWide(here)->c_str()));
#else
    ASSERT_EQ(::chdir(here.c_str()), 0);
#endif
    auto st = create(tmp_.at("root"));
#ifdef _WIN32
    SetCurrentDirectoryW(win::toWide(*before)->c_str());
#else
    (void)::chdir(before->c_str());
#endif
    // On Windows the shell's link object makes the shortcut instead.
    EXPECT_EQ(static_cast<bool>(st), testutil::kWindows) << (st ? "" : st.error().message);
    if (!st) {
        EXPECT_TRUE(st.error().message.starts_with("find powershell.exe: ")) << st.error().message;
    }
    EXPECT_FALSE(nolt::testutil::readArgDump(paths::join(here, "powershell.exe")));
    EXPECT_FALSE(nolt::testutil::readArgDump(ps_));
}

// PowerShell that makes no shortcut (Wine's stub exits 0 and does nothing, a
// blocked or broken one fails, or there is none): the shortcut comes from the
// shell's link object, with the same target, folder, arguments, description
// and icon, in place of an old one of that name. The host build has no such
// object and reports both failures.
TEST_F(ShortcutRun, ShellLinkObjectWhenPowerShellMakesNone) {
    const std::string root = tmp_.at("Games/Nolt \xD0\xA2\xD0\xB5\xD1\x81\xD1\x82's root");
    struct Case {
        const char* what;
        const char* exitFile;  // nullptr: exits 0
        bool noPowerShell;
        std::string powerShellError;
    };
    const Case cases[] = {
        {"exit 0, no file", nullptr, false, "PowerShell exited 0 but wrote no " + lnk()},
        {"exit 5", "5", false, "exit status 5"},
        {"missing", nullptr, true, "find powershell.exe: not found in PATH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tmp_.write("home/Desktop/NoltCS 1.6.lnk", "an old shortcut");
        (void)fs::removeFile(ps_ + ".exit");
        if (c.exitFile) tmp_.write("ps/powershell.exe.exit", c.exitFile);
        tmp_.folder("empty");
        std::optional<ScopedEnv> noPath;
        if (c.noPowerShell) noPath.emplace("PATH", tmp_.at("empty"));
        auto st = create(root);
        noPath.reset();
        if constexpr (testutil::kWindows) {
            ASSERT_TRUE(st) << st.error().message;
#ifdef _WIN32
            auto link = testutil::readShortcut(lnk());
            ASSERT_TRUE(link) << "not a shortcut: " << lnk();
            EXPECT_EQ(link->target, paths::join(root, "NoltCS.exe"));
            EXPECT_EQ(link->workDir, root);
            EXPECT_EQ(link->arguments, "");
            EXPECT_EQ(link->description, "NoltCS 1.6");
            EXPECT_EQ(link->iconFile, paths::join(root, "NoltCS.ico"));
            EXPECT_EQ(link->iconIndex, 0);
#endif
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().message,
                      c.powerShellError + "; create shortcut " + lnk() + ": not supported on this system");
            EXPECT_FALSE(tmp_.exists("home/Desktop/NoltCS 1.6.lnk")) << "the old shortcut passed for a new one";
        }
    }
}

}  // namespace
}  // namespace nolt::installer
