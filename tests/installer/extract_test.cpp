#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/files/writers.h"
#include "core/paths/paths.h"
#include "core/zip/zip.h"
#include "installer/extract.h"
#include "tests/support/testutil/testutil.h"
#include "tests/support/zipwriter/pyzip.h"
#include "tests/support/zipwriter/zipwriter.h"

namespace nolt::installer {
namespace {

using namespace nolt::testzip;

class UnzipRawTest : public testutil::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        folder("dest");
    }
    Status unzip(const std::string& zipRel = "a.zip") {
        return unzipRaw(at(zipRel), at("dest"), [this](std::string_view s) { out_ += s; });
    }
    std::vector<std::string> names(const std::string& rel) const {
        std::vector<std::string> v;
        auto list = fs::listDir(at(rel));
        if (list)
            for (const auto& e : *list) v.push_back(e.name + (e.isDir ? "/" : ""));
        return v;
    }
    std::string out_;
};

TEST_F(UnzipRawTest, ExtractsFilesFoldersAndAttributes) {
    const std::string big(3 * 1048576 + 5, 'q');
    {
        Writer w(at("a.zip"));
        w.add("Game/", "", stored());
        w.add("Game/cstrike/config.cfg", "name \"player\"\n");
        w.add("Game/big.bin", big);
        w.add("./", "", stored());                                          // cleans to ".": skipped
        w.add("dosdir", "", stored().attributes(kHostNtfs, kDosDirectory));  // no trailing "/"
        w.add("unixdir", "", stored().attributes(kHostUnix, unixAttributes(040755)));
        w.add("empty/", "", stored());
        w.add("tool.sh", "#!/bin/sh\n", stored().attributes(kHostUnix, unixAttributes(0100755)));
        w.add("plain.txt", "dos file", stored().attributes(kHostNtfs, 0x20));
        w.add("win\\style.txt", "backslash", stored());
        w.add("twice.txt", "first");
        w.add("twice.txt", "second");
    }
    auto st = unzip();
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(read("dest/Game/cstrike/config.cfg"), "name \"player\"\n");
    EXPECT_TRUE(read("dest/Game/big.bin") == big);
    EXPECT_EQ(read("dest/win/style.txt"), "backslash");
    EXPECT_EQ(read("dest/twice.txt"), "second");
    EXPECT_EQ(names("dest"), (std::vector<std::string>{"Game/", "dosdir/", "empty/", "plain.txt", "tool.sh",
                                                       "twice.txt", "unixdir/", "win/"}));
#ifndef _WIN32
    struct ::stat sb {};
    ASSERT_EQ(::stat(at("dest/tool.sh").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat(at("dest/plain.txt").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0644u);  // no Unix mode recorded
#endif
}

// An archive made on a Russian Windows: names in CP866, flag bit 11 clear.
// They are extracted under their decoded names, which the game-root search
// and the safety checks then see.
TEST_F(UnzipRawTest, LegacyCodePageNamesInstall) {
    const std::string folderName = "\x88\xA3\xE0\xA0";       // "Игра" in CP866
    const std::string fileName = "\x92\xA5\xE1\xE2.txt";     // "Тест.txt"
    const std::string folderUtf8 = zip::decodeName(folderName, false, kHostNtfs);
    const std::string fileUtf8 = zip::decodeName(fileName, false, kHostNtfs);
    ASSERT_NE(folderUtf8, folderName);
    {
        Writer w(at("a.zip"));
        w.add(folderName + "/", "", stored().attributes(kHostNtfs, kDosDirectory));
        w.add(folderName + "/cstrike/" + fileName, "legacy", EntryOptions{}.attributes(kHostNtfs, 0x20));
        w.add(folderName + "/hl.exe", "MZ", EntryOptions{}.attributes(kHostNtfs, 0x20));
    }
    auto st = unzip();
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(read("dest/" + folderUtf8 + "/cstrike/" + fileUtf8), "legacy");
    EXPECT_EQ(names("dest"), std::vector<std::string>{folderUtf8 + "/"});

    auto root = locateGameRoot(at("dest"));
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_EQ(paths::base(root->dir), folderUtf8);
    EXPECT_EQ(root->exe, "hl.exe");

    // The refusal names the entry as decoded.
    {
        Writer w(at("b.zip"));
        w.add("../" + fileName, "x");
    }
    folder("dest2");
    auto bad = unzipRaw(at("b.zip"), at("dest2"), [](std::string_view) {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "unsafe ZIP path: ../" + fileUtf8);
}

// Small files are written by helper threads while the next entries are read;
// an entry naming a file that is still being written (the same name again,
// on Windows also in another letter case or with a trailing dot) waits for
// it, small or large, so the archive's last copy is what stays.
TEST_F(UnzipRawTest, LaterEntryForTheSameFileWins) {
    const std::vector<std::string> variants = paths::kWindowsRules
                                                  ? std::vector<std::string>{"cfg/x.bin", "CFG/X.BIN", "cfg/x.bin."}
                                                  : std::vector<std::string>{"cfg/x.bin"};
    constexpr std::size_t kLarge = FileWriters::kMaxFile + 10;  // written by the extraction itself
    std::string last;
    {
        Writer w(at("a.zip"));
        for (int i = 0; i < 60; ++i) {
            // Handed over: the longest a helper takes, then a short one.
            const std::size_t size = i % 20 == 10 ? kLarge : i % 2 ? 10 : FileWriters::kMaxFile;
            std::string data(size, static_cast<char>('a' + i % 26));
            w.add(variants[static_cast<std::size_t>(i) % variants.size()], data, i % 2 ? stored() : deflated());
            for (int k = 0; k < 3; ++k) {
                std::string other = "cfg/other";
                other += std::to_string(i * 3 + k);
                w.add(other, "o", stored());
            }
            last = data;
        }
    }
    auto st = unzip();
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_TRUE(read("dest/cfg/x.bin") == last);
    EXPECT_EQ(names("dest").size(), 1u);
    EXPECT_EQ(names("dest/cfg").size(), 181u);
}

TEST_F(UnzipRawTest, RefusesNamesThatLeaveTheDestination) {
    const char* unsafe[] = {"../x", "a/../../x", "C:/x", "C:x", "..", "..\\x", "\\\\server\\share\\x",
                            "//server/share/x", "a/b/../../../x",
                            // an NTFS stream of a file, and devices in place of files or folders
                            "cstrike/liblist.gam:evil", "ab:c", "cstrike/con.txt", "AUX", "NUL.cfg", "Com1 .log",
                            "lpt\u00B9/x.txt", "cstrike/prn/readme.txt"};
    for (const char* name : unsafe) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::removeAll(at("dest")));
        folder("dest");
        {
            Writer w(at("a.zip"));
            w.add("first.txt", "ok", stored());
            w.add(name, "escaped", stored());
            w.add("after.txt", "not reached", stored());
        }
        out_.clear();
        auto st = unzip();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, std::string("unsafe ZIP path: ") + name);
        EXPECT_EQ(names("dest"), std::vector<std::string>{"first.txt"});
        EXPECT_EQ(names(""), (std::vector<std::string>{"a.zip", "dest/"}));  // nothing beside dest
        EXPECT_EQ(out_, "\rExtracting:  33%");  // entry 0 only; no line end after an error
    }
}

TEST_F(UnzipRawTest, RootedAndDottedNamesStayInside) {
    {
        Writer w(at("a.zip"));
        w.add("/x", "rooted", stored());
        w.add("a/../y", "dotted", stored());
        w.add("/abs/file.txt", "deeper", stored());
        // Names that merely begin with two dots are names like any other.
        w.add("..cfg", "two dots", stored());
        w.add("..foo.txt", "two dots and more", stored());
        w.add("sub/..hidden/z.txt", "inner", stored());
    }
    auto st = unzip();
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(read("dest/x"), "rooted");
    EXPECT_EQ(read("dest/y"), "dotted");
    EXPECT_EQ(read("dest/abs/file.txt"), "deeper");
    EXPECT_EQ(read("dest/..cfg"), "two dots");
    EXPECT_EQ(read("dest/..foo.txt"), "two dots and more");
    EXPECT_EQ(read("dest/sub/..hidden/z.txt"), "inner");
    EXPECT_EQ(names(""), (std::vector<std::string>{"a.zip", "dest/"}));
}

// An archive made on Windows: a Unicode Path field names what the code page
// could not ("???.txt"), or names the file better than its header does; names
// without one are read in the OEM code page even when their bytes look like
// UTF-8 ("сад.txt" in CP866).
TEST_F(UnzipRawTest, NamesAsWindowsArchiversWriteThem) {
    const std::string arger = "\xC3\x84rger.txt";                 // "Ärger.txt"
    const std::string house = "\xD0\x94\xD0\xBE\xD0\xBC.txt";  // "Дом.txt"
    const std::string garden = "\xE1\xA0\xA4.txt";               // "сад.txt" in CP866
    auto field = [](const std::string& header, const std::string& name) {
        EntryOptions o = deflated().attributes(kHostDos, 0x20);
        o.centralExtra = unicodePathField(nameCrc32(header), name);
        return o;
    };
    {
        Writer w(at("a.zip"));
        w.add("Game/Arger.txt", "umlaut", field("Game/Arger.txt", "Game/" + arger));
        w.add("Game/???.txt", "house", field("Game/???.txt", "Game/" + house));
        w.add("Game/" + garden, "garden", deflated().attributes(kHostDos, 0x20));
    }
    auto st = unzip();
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(read("dest/Game/" + arger), "umlaut");
    EXPECT_EQ(read("dest/Game/" + house), "house");
    EXPECT_EQ(read("dest/Game/" + zip::decodeName(garden, false, kHostDos)), "garden");
    EXPECT_EQ(names("dest/Game").size(), 3u);

    // The same written by Python's zipfile (version made by 0).
    if (testutil::kWindows) return;  // the tool runs on the host
    ASSERT_NO_FATAL_FAILURE(pythonZip(at("py.zip"), {{"Arger.txt", "umlaut", 0, false, arger, false},
                                                     {"???.txt", "house", 0, false, house, false},
                                                     {garden, "garden", 0, false, "", false}}));
    folder("dest-py");
    auto py = unzipRaw(at("py.zip"), at("dest-py"), [](std::string_view) {});
    ASSERT_TRUE(py) << py.error().message;
    EXPECT_EQ(names("dest-py"), (std::vector<std::string>{arger, zip::decodeName(garden, false, kHostDos), house}));
}

// Two spellings of one file on Windows: the later entry's bytes stay, as
// Windows archivers leave them, and each merge is told after the progress line.
TEST_F(UnzipRawTest, NamesWindowsMergesKeepTheLaterEntry) {
    {
        Writer w(at("a.zip"));
        w.add("Readme.txt", "first", stored());
        w.add("README.TXT", "second", stored());
        w.add("Maps/", "", stored());
        w.add("maps/", "", stored());  // two folders merge: nothing to tell
        w.add("maps/de_dust.bsp", "map", stored());
        w.add("name.", "dotted", stored());
        w.add("name", "plain", stored());
        w.add("Readme.txt", "third", stored());  // the same name again: nothing to tell
    }
    auto st = unzip();
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(out_, "\rExtracting:  12%\rExtracting: 100%\n"
                    "ZIP entries name the same file on Windows: Readme.txt, README.TXT (the later entry is kept)\n"
                    "ZIP entries name the same file on Windows: name., name (the later entry is kept)\n");
    if (paths::kWindowsRules) {
        // One file each, under the first spelling, holding the last entry's bytes.
        EXPECT_EQ(names("dest"), (std::vector<std::string>{"Maps/", "Readme.txt", "name"}));
        EXPECT_EQ(read("dest/readme.txt"), "third");
        EXPECT_EQ(read("dest/name"), "plain");
        EXPECT_EQ(read("dest/maps/de_dust.bsp"), "map");
    }
}

// Work bounded before it starts: an archive whose files would take more than
// the destination's volume holds is refused before anything is written; an
// entry that inflates past its declared size is damaged, and what was
// written of it stays within that size.
TEST_F(UnzipRawTest, DeclaredSizesBoundTheWork) {
    {
        Writer w(at("a.zip"), true);
        w.add("small.txt", "fine", stored());
        w.add("bomb.bin", std::string(100000, '\0'));
    }
    std::string bytes = readAll(at("a.zip"));
    ASSERT_TRUE(declareSize(bytes, "bomb.bin", 1ull << 50));  // 1 PiB
    writeAll(at("a.zip"), bytes);
    auto st = unzip();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message.starts_with("not enough disk space to unpack the archive: its files take " +
                                               std::to_string((1ull << 50) + 4) + " bytes, "))
        << st.error().message;
    EXPECT_TRUE(names("dest").empty());
    EXPECT_EQ(out_, "");

    // Declared smaller than the data inflates to: small entries (written by
    // the helper threads) and large ones (written as they inflate).
    for (std::size_t real : {std::size_t{100000}, std::size_t{3} << 20}) {
        SCOPED_TRACE(real);
        {
            Writer w(at("b.zip"));
            w.add("grows.bin", std::string(real, 'g'));
            w.add("later.txt", "never", stored());
        }
        bytes = readAll(at("b.zip"));
        ASSERT_TRUE(declareSize(bytes, "grows.bin", real / 2));
        writeAll(at("b.zip"), bytes);
        ASSERT_TRUE(fs::removeAll(at("dest")));
        folder("dest");
        auto grown = unzip("b.zip");
        ASSERT_FALSE(grown);
        EXPECT_NE(grown.error().message.find("size does not match"), std::string::npos) << grown.error().message;
        if (auto left = fs::stat(at("dest/grows.bin"))) {
            EXPECT_LE(left->size, static_cast<std::int64_t>(real / 2));
        }
        EXPECT_FALSE(exists("dest/later.txt"));
    }
}

TEST_F(UnzipRawTest, ProgressLine) {
    auto make = [&](int n, bool dotLast) {
        Writer w(at("a.zip"));
        for (int i = 0; i < n; ++i) {
            std::string name = "f";
            name += std::to_string(i);
            w.add(name, "", stored());
        }
        if (dotLast) w.add("./", "", stored());
    };
    struct Case {
        int entries;
        bool dotLast;
        const char* want;
    };
    const Case cases[] = {
        {250, false, "\rExtracting:   0%\rExtracting:  40%\rExtracting:  80%\rExtracting: 100%\n"},
        {1, false, "\rExtracting: 100%\n"},
        {0, false, "\n"},
        // The skipped "./" is the last entry, so 100% is never printed.
        {2, true, "\rExtracting:  33%\n"},
        {102, false, "\rExtracting:   0%\rExtracting:  99%\rExtracting: 100%\n"},
        {101, false, "\rExtracting:   0%\rExtracting: 100%\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        make(c.entries, c.dotLast);
        out_.clear();
        auto st = unzip();
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(out_, c.want);
    }
}

TEST_F(UnzipRawTest, ReaderAndFileErrorsStopTheExtraction) {
    EntryOptions badCrc;
    badCrc.badCrc = true;
    EntryOptions bzip2 = stored();
    bzip2.method = 12;
    EntryOptions encrypted = stored();
    encrypted.encrypted = true;
    struct Case {
        const char* what;
        std::function<void(Writer&)> fill;
        const char* expect;
    };
    const Case cases[] = {
        {"checksum", [&](Writer& w) { w.add("bad.txt", std::string(5000, 'z'), badCrc); }, "checksum mismatch"},
        {"method", [&](Writer& w) { w.add("x.bz2", "BZh9", bzip2); }, "unsupported compression method: 12"},
        {"encrypted", [&](Writer& w) { w.add("s.txt", "secret", encrypted); }, "encrypted"},
        {"file where a folder must go", [&](Writer& w) { w.add("f", "file"); w.add("f/g", "below a file"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Writer w(at("a.zip"));
            c.fill(w);
            w.add("later.txt", "never", stored());
        }
        ASSERT_TRUE(fs::removeAll(at("dest")));
        folder("dest");
        auto st = unzip();
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().message.find(c.expect), std::string::npos) << st.error().message;
        EXPECT_FALSE(exists("dest/later.txt"));
    }
    file("notzip.zip", "just text, no archive");
    auto st = unzip("notzip.zip");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "not a ZIP file");
    // An archive cut short, as a broken download leaves it.
    {
        Writer w(at("whole.zip"));
        w.add("Game/hl.exe", std::string(20000, 'h'));
        w.add("Game/cstrike/liblist.gam", "game \"Counter-Strike\"\n");
    }
    const std::string whole = readAll(at("whole.zip"));
    writeAll(at("cut.zip"), whole.substr(0, whole.size() / 2));
    auto cut = unzip("cut.zip");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "damaged or incomplete ZIP file (the end of the archive is missing)");
}

}  // namespace
}  // namespace nolt::installer
