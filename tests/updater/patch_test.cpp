// Digests and the safe extraction of patch archives, on real files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "core/zip/zip.h"
#include "tests/support/testutil/sha256_vectors.h"
#include "tests/support/zipwriter/pyzip.h"
#include "tests/support/zipwriter/zipwriter.h"
#include "tests/updater/test_support.h"
#include "updater/patch.h"

namespace nolt::updater {
namespace {

using testutil::snapshot;
using testutil::TempDir;
using namespace nolt::testzip;

TEST(FileSHA256, Fips180Vectors) {
    TempDir dir;
    for (const auto& c : testutil::sha256Vectors()) {
        dir.write("data.bin", c.message);
        auto got = fileSHA256(dir.at("data.bin"));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.digest) << c.message.size();
    }
    EXPECT_FALSE(fileSHA256(dir.at("missing.bin")));
}

class Unzip : public ::testing::Test {
protected:
    // Builds one ZIP by handing an open Writer to the callback, then finishing it. The counter
    // gives each call its own file, a1.zip, then a2.zip, so a test can hold several archives at
    // once. The check on finish is an EXPECT because a fatal ASSERT cannot be used in a function
    // that returns a value.
    std::string archive(const std::function<void(Writer&)>& fill) {
        const std::string path = work.at("a" + std::to_string(++count) + ".zip");
        Writer w(path);
        fill(w);
        EXPECT_TRUE(w.finish());
        return path;
    }
    // Only names the folder; a test that needs it to exist beforehand must create it.
    std::string dest() const { return work.at("dest"); }

    TempDir work;
    int count = 0;
};

TEST_F(Unzip, ExtractsFilesAndFolders) {
    auto zip = archive([](Writer& w) {
        w.add("sub/", "", stored());
        // No trailing slash here: the DOS directory attribute alone has to make this entry a
        // folder.
        w.add("dosdir", "", stored().attributes(kHostNtfs, kDosDirectory));
        w.add("a/b/c.txt", "deep");
        w.add("/abs/file.txt", "rooted");
        w.add("x\\y.txt", "backslash");
        w.add("dup.txt", "first");
        w.add("dup.txt", "second");
        // Mode 0100444 is a regular file that nobody may write.
        w.add("ro.txt", "read-only", stored().attributes(kHostUnix, unixAttributes(0100444)));
    });
    ASSERT_TRUE(fs::makeDirs(dest()));
    auto st = unzipSafe(zip, dest());
    ASSERT_TRUE(st) << st.error().message;
    // The whole tree is compared, so parents no entry lists, such as a/b, must appear too. A
    // single leading slash is dropped, a backslash separates folders, and the later of two equal
    // names wins.
    EXPECT_EQ(snapshot(dest()), (std::map<std::string, std::string>{
                                    {"a", "<dir>"},
                                    {"a/b", "<dir>"},
                                    {"a/b/c.txt", "deep"},
                                    {"abs", "<dir>"},
                                    {"abs/file.txt", "rooted"},
                                    {"dosdir", "<dir>"},
                                    {"dup.txt", "second"},
                                    {"ro.txt", "read-only"},
                                    {"sub", "<dir>"},
                                    {"x", "<dir>"},
                                    {"x/y.txt", "backslash"},
                                }));
    // The archive's read-only mode must not carry over: the owner can still write the extracted
    // file.
    auto perms = std::filesystem::status(std::filesystem::u8path(paths::join(dest(), "ro.txt"))).permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
}

TEST_F(Unzip, RefusesNamesThatLeaveTheDestination) {
    const char* names[] = {"../evil.txt", "a/../../evil.txt", "..\\evil.txt", "C:/evil.txt", "c:evil.txt",
                           "//server/share/evil.txt", "", "a:b",
                           "cstrike/liblist.gam:evil", "cstrike/con.txt", "AUX", "NUL.cfg", "Com1 .log",
                           "lpt\u00B9/x.txt", "cstrike/prn/readme.txt"};
    for (const char* name : names) {
        auto zip = archive([&](Writer& w) {
            w.add("ok.txt", "fine");
            w.add(name, "evil");
        });
        auto st = unzipSafe(zip, dest());
        ASSERT_FALSE(st) << name;
        EXPECT_EQ(st.error().message, std::string("unsafe ZIP path: ") + name);
        // Entries before the bad one stay; nothing lands outside.
        EXPECT_EQ(fs::readFile(paths::join(dest(), "ok.txt")).value_or(""), "fine");
        EXPECT_FALSE(fs::stat(work.at("evil.txt")));
    }
}

TEST_F(Unzip, NamesTheSystemResolvesOnItsOwnStayInside) {
    // Windows drops trailing dots and spaces from names, and Wine turns a
    // "..." folder into "..": whatever the system makes of these names,
    // nothing may land outside the destination.
    const char* names[] = {".../evil.txt",       "... /evil.txt",      "a/.../evil.txt", ".../.../evil.txt",
                           "a/.. ./evil.txt",    "a/... /../evil.txt", "x/..../evil.txt"};
    int n = 0;
    for (const char* name : names) {
        auto zip = archive([&](Writer& w) { w.add(name, "evil"); });
        // Deep enough that a climb of three levels still shows in the snapshot.
        // (Built by appending: GCC 12 at -O3 warns wrongly about "literal" + std::string.)
        const std::string mine = std::string("n").append(std::to_string(++n)).append("/");
        const std::string inner = mine + "d1/d2/dest";
        ASSERT_TRUE(fs::makeDirs(work.at(inner)));
        auto st = unzipSafe(zip, work.at(inner));
        if (!st && st.error().message.starts_with("unsafe ZIP path: ")) {
            EXPECT_EQ(st.error().message, std::string("unsafe ZIP path: ") + name);
        }
        for (const auto& [rel, data] : snapshot(work.path())) {
            if (!rel.starts_with(mine) || data != "evil") continue;
            EXPECT_TRUE(rel.starts_with(inner + "/")) << name << " wrote " << rel;
        }
    }
}

TEST_F(Unzip, EntryNamingTheDestinationItselfFails) {
    // The name resolves to dest itself, and a file cannot take the place of that folder.
    auto zip = archive([](Writer& w) { w.add("a/..", "x"); });
    ASSERT_TRUE(fs::makeDirs(dest()));
    EXPECT_FALSE(unzipSafe(zip, dest()));
    // As a folder entry it is the destination, which exists: nothing to do.
    auto dirZip = archive([](Writer& w) { w.add("./", "", stored()); });
    EXPECT_TRUE(unzipSafe(dirZip, dest()));
}

// A patch is made for Windows: two different names there for one file are
// refused (the table the release tool's refusal is tested on); the same name
// twice keeps the later entry; names Windows keeps apart both arrive.
TEST_F(Unzip, NamesWindowsMergesAreRefused) {
    const std::string tablePath = testutil::sourceFile("tests/support/windows_names.json");
    auto text = fs::readFile(tablePath);
    ASSERT_TRUE(text) << tablePath << ": " << text.error().message;
    const auto table = nlohmann::json::parse(*text);
    int n = 0;
    for (const auto& pair : table.at("same")) {
        const std::string a = pair.at(0), b = pair.at(1);
        SCOPED_TRACE(a + " | " + b);
        const std::string into = work.at(std::string("same").append(std::to_string(++n)));
        auto zip = archive([&](Writer& w) {
            w.add("cstrike/first.cfg", "fine");
            w.add(a, "one");
            w.add(b, "two");
            w.add("cstrike/later.cfg", "not reached");
        });
        auto st = unzipSafe(zip, into);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, "ZIP entries name the same file on Windows: " + a + ", " + b);
        EXPECT_FALSE(fs::stat(paths::join(into, "cstrike", "later.cfg")));
    }
    for (const auto& pair : table.at("different")) {
        const std::string a = pair.at(0), b = pair.at(1);
        SCOPED_TRACE(a + " | " + b);
        const std::string into = work.at(std::string("different").append(std::to_string(++n)));
        auto zip = archive([&](Writer& w) {
            w.add(a, "one");
            w.add(b, "two");
        });
        auto st = unzipSafe(zip, into);
        if (safeRelative(a) == safeRelative(b)) {
            // Apart on Windows, but the updater trims white space around a
            // path (" sp" is "sp"): one file all the same.
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().message, "ZIP entries name the same file on Windows: " + a + ", " + b);
            continue;
        }
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(fs::readFile(joinRelative(into, *safeRelative(a))).value_or(""), "one");
        EXPECT_EQ(fs::readFile(joinRelative(into, *safeRelative(b))).value_or(""), "two");
    }
    // Folders in two spellings merge harmlessly; a file and a folder do not.
    auto folders = archive([](Writer& w) {
        w.add("Maps/", "", stored());
        w.add("maps/", "", stored());
        w.add("maps/a.bsp", "a");
        w.add("Readme.txt", "first");
        w.add("Readme.txt", "again");
    });
    ASSERT_TRUE(unzipSafe(folders, work.at("folders")));
    EXPECT_EQ(fs::readFile(paths::join(work.at("folders"), "Readme.txt")).value_or(""), "again");
    auto mixed = archive([](Writer& w) {
        w.add("Data", "a file");
        w.add("data/", "", stored());
    });
    auto st = unzipSafe(mixed, work.at("mixed"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "ZIP entries name the same file on Windows: Data, data/");
}

// Windows-made patches: a Unicode Path field written for the header name
// names the file; unflagged names are read in the OEM code page.
TEST_F(Unzip, NamesAsWindowsArchiversWriteThem) {
    const std::string arger = "\xC3\x84rger.txt";                 // "Ärger.txt"
    const std::string house = "\xD0\x94\xD0\xBE\xD0\xBC.txt";  // "Дом.txt"
    const std::string garden = "\xE1\xA0\xA4.txt";               // "сад.txt" in CP866
    const std::string gardenRead = zip::decodeName(garden, false, kHostDos);
    auto field = [](const std::string& header, const std::string& name, bool stale = false) {
        EntryOptions o = deflated().attributes(kHostDos, 0x20);
        o.centralExtra = unicodePathField(nameCrc32(stale ? "else" : header), name);
        return o;
    };
    auto zip = archive([&](Writer& w) {
        w.add("Arger.txt", "umlaut", field("Arger.txt", arger));
        w.add("???.txt", "house", field("???.txt", house));
        w.add("Stale.txt", "stale", field("Stale.txt", "Other.txt", true));
        w.add(garden, "garden", deflated().attributes(kHostDos, 0x20));
    });
    auto st = unzipSafe(zip, dest());
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(snapshot(dest()), (std::map<std::string, std::string>{{"Stale.txt", "stale"},
                                                                    {arger, "umlaut"},
                                                                    {gardenRead, "garden"},
                                                                    {house, "house"}}));
    if (testutil::kWindows) return;  // Python runs on the host
    ASSERT_NO_FATAL_FAILURE(pythonZip(work.at("py.zip"), {{"Arger.txt", "umlaut", 0, false, arger, false},
                                                          {"???.txt", "house", 0, false, house, false},
                                                          {garden, "garden", 0, false, "", false}}));
    auto py = unzipSafe(work.at("py.zip"), work.at("py"));
    ASSERT_TRUE(py) << py.error().message;
    EXPECT_EQ(snapshot(work.at("py")), (std::map<std::string, std::string>{
                                           {arger, "umlaut"}, {gardenRead, "garden"}, {house, "house"}}));
}

// Bounded work: a patch whose files would take more than the stage's volume
// holds (a small archive declaring 1 PiB) is refused before anything is
// written; an entry that inflates past its declared size fails, and what
// was written of it stays within that size.
TEST_F(Unzip, DeclaredSizesBoundTheWork) {
    const std::string bombPath = work.at("bomb.zip");
    {
        Writer w(bombPath, true);
        w.add("small.txt", "fine", stored());
        w.add("bomb.bin", std::string(100000, '\0'));
    }
    std::string bytes = readAll(bombPath);
    ASSERT_TRUE(declareSize(bytes, "bomb.bin", 1ull << 50));
    writeAll(bombPath, bytes);
    auto st = unzipSafe(bombPath, dest());  // the stage need not exist yet
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message.starts_with("not enough disk space to unpack the archive: its files take " +
                                               std::to_string((1ull << 50) + 4) + " bytes, "))
        << st.error().message;
    EXPECT_FALSE(fs::stat(dest()));  // nothing written, not even the folder

    const std::string grows(200000, 'g');
    auto zip = archive([&](Writer& w) {
        w.add("grows.bin", grows);
        w.add("later.txt", "never", stored());
    });
    bytes = readAll(zip);
    ASSERT_TRUE(declareSize(bytes, "grows.bin", grows.size() / 2));
    writeAll(zip, bytes);
    auto grown = unzipSafe(zip, dest());
    ASSERT_FALSE(grown);
    EXPECT_NE(grown.error().message.find("size does not match"), std::string::npos) << grown.error().message;
    EXPECT_LE(fs::readFile(paths::join(dest(), "grows.bin")).value_or("").size(), grows.size() / 2);
    EXPECT_FALSE(fs::stat(paths::join(dest(), "later.txt")));
}

TEST_F(Unzip, EmptyArchiveAndReaderErrors) {
    auto empty = archive([](Writer&) {});
    ASSERT_TRUE(fs::makeDirs(dest()));
    EXPECT_TRUE(unzipSafe(empty, dest()));
    EXPECT_TRUE(snapshot(dest()).empty());

    EntryOptions bad;
    bad.badCrc = true;
    auto broken = archive([&](Writer& w) { w.add("broken.txt", "some data", bad); });
    EXPECT_FALSE(unzipSafe(broken, dest()));

    work.write("notzip.zip", "this is not an archive");
    EXPECT_FALSE(unzipSafe(work.at("notzip.zip"), dest()));
    // A patch cut short.
    const std::string whole = readAll(archive([](Writer& w) { w.add("cstrike/a.cfg", std::string(20000, 'a')); }));
    work.write("cut.zip", whole.substr(0, whole.size() / 2));
    auto cut = unzipSafe(work.at("cut.zip"), dest());
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "damaged or incomplete ZIP file (the end of the archive is missing)");
    EXPECT_FALSE(unzipSafe(work.at("missing.zip"), dest()));
}

}  // namespace
}  // namespace nolt::updater
