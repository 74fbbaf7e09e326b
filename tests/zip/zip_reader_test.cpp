/*
 * Drives the ZIP reader end to end: each test puts an archive into its own temporary directory,
 * opens it with Archive::open and compares names, attributes, contents or error texts with what
 * was put in. Archives come from the test writer, from Python and Info-ZIP, or from a good archive
 * whose bytes are patched at computed offsets. Contents pass through readEntry, which reads an
 * entry until a read returns zero; readEverything does that for a whole archive and hands back the
 * first error. A writer has to be finished or out of scope before its file is opened.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/paths/paths.h"
#include "core/platform/codepage.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"
#include "core/text/text.h"
#include "core/zip/zip.h"
#include "tests/support/testutil/testutil.h"
#include "tests/support/zipwriter/pyzip.h"
#include "tests/support/zipwriter/zipwriter.h"

namespace nolt::zip {
namespace {

using namespace nolt::testzip;

class ZipReaderTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with paths under a
    // directory that was never made.
    void SetUp() override { ASSERT_TRUE(tmp_.made()); }
    std::string path(const std::string& name) const { return tmp_.path() + "/" + name; }

    // gtest constructs a new fixture object for each test, so each one has its own directory and
    // two tests can both use a name such as "names.zip".
    testutil::TempDir tmp_{"nolt-zip-test-"};
};

// The fixed seed gives the same bytes on every run, since the standard defines the output of
// mt19937; each byte is the low eight bits of one draw. Such data hardly shrinks under deflate,
// which makes it the counterpart to textBytes.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// The text repeats but for the number, which is the line's own offset, so it compresses well and
// yet a misplaced block shows up as a difference. The loop overshoots and resize cuts to exactly
// n: for n = 40 the first line gives 35 bytes, the second brings it to 71, and 40 remain. The cut
// can fall in the middle of a line.
std::string textBytes(std::size_t n) {
    std::string s;
    while (s.size() < n) s += "bind \"mouse1\" \"+attack\"; // line " + std::to_string(s.size()) + "\n";
    s.resize(n);
    return s;
}

// Reads one entry to its end with the given buffer size.
Result<std::string> readEntry(const Archive& a, std::size_t i, std::size_t bufSize = 4096) {
    auto r = a.openEntry(i);
    if (!r) return std::unexpected(r.error());
    std::string out;
    std::vector<char> buf(bufSize);
    // The loop goes on until a read returns zero instead of stopping at the declared size, because
    // a wrong checksum may be reported only by the read after the last data. Stopping early would
    // let a damaged entry pass as good.
    for (;;) {
        auto n = r->read(buf.data(), buf.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        // A read may fill only part of the buffer, so just the first *n bytes are valid.
        out.append(buf.data(), *n);
    }
    (void)r->close();
    return out;
}

// Opens the archive and reads every entry; the first error, if any.
Status readEverything(const std::string& zipPath) {
    // Errors from opening the archive, opening an entry and reading it all come back in the same
    // way. The tests on damaged archives therefore need not know at which of these stages the
    // damage is noticed.
    auto a = Archive::open(zipPath);
    if (!a) return std::unexpected(a.error());
    for (std::size_t i = 0; i < a->entries().size(); ++i) {
        // Directories are passed over, so damage that only concerns a directory entry's data would
        // not be seen here.
        if (a->entries()[i].isDir) continue;
        auto data = readEntry(*a, i);
        if (!data) return std::unexpected(data.error());
    }
    return ok();
}

TEST_F(ZipReaderTest, StoredDeflatedAndDescriptorsReadBack) {
    const std::string text = textBytes(700 * 1024);
    const std::string noise = randomBytes(300 * 1024 + 17, 1);
    // Takes the options by value and returns the changed copy, so it can be wrapped around
    // stored() or deflated() within the add call.
    auto withDescriptor = [](EntryOptions o) { o.dataDescriptor = true; return o; };
    for (bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "zip64" : "plain");
        const std::string zp = path(zip64 ? "z64.zip" : "plain.zip");
        {
            // The writer lives in an inner block, so it is gone before Archive::open reads the
            // file. finish() is asserted here; several later tests leave it out and rely on the
            // end of the block to complete the archive.
            Writer w(zp, zip64);
            w.add("cstrike/", "", stored());
            w.add("cstrike/config.cfg", text);
            w.add("noise.bin", noise, stored());
            w.add("empty.txt", "", stored());
            w.add("empty-deflated.txt", "");
            w.add("dd-deflated.cfg", text, withDescriptor(deflated()));
            w.add("dd-stored.bin", noise, withDescriptor(stored()));
            ASSERT_TRUE(w.finish());
        }
        auto a = Archive::open(zp);
        ASSERT_TRUE(a) << a.error().message;
        const auto& e = a->entries();
        ASSERT_EQ(e.size(), 7u);
        const std::vector<std::string> names = {"cstrike/", "cstrike/config.cfg", "noise.bin", "empty.txt",
                                                "empty-deflated.txt", "dd-deflated.cfg", "dd-stored.bin"};
        const std::vector<std::string> data = {"", text, noise, "", "", text, noise};
        // The directory at index 0 is read like the rest and must give an empty string. Its mode
        // is 0755 and that of the files 0644, from the writer's default attributes.
        for (std::size_t i = 0; i < e.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(e[i].name, names[i]);
            EXPECT_EQ(e[i].size, data[i].size());
            EXPECT_EQ(e[i].isDir, i == 0);
            EXPECT_EQ(e[i].mode, i == 0 ? 0755u : 0644u);
            // Odd small buffers cross every internal boundary; a big one takes whole chunks.
            for (std::size_t buf : {std::size_t{7}, std::size_t{1} << 20}) {
                auto got = readEntry(*a, i, buf);
                ASSERT_TRUE(got) << got.error().message;
                // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both
                // strings, here up to 700 KiB each.
                EXPECT_TRUE(*got == data[i]) << "buffer " << buf;
            }
        }
        EXPECT_EQ(e[1].method, 8);
        EXPECT_EQ(e[2].method, 0);
        // Shows that the text entry was really compressed; otherwise the deflate path could go
        // untested while the contents still matched.
        EXPECT_LT(e[1].compressedSize, e[1].size);
        EXPECT_TRUE(a->close());
    }
}

// An entry's header, name and first data come in one read; a local extra
// field of any size (here up to nearly 64 KiB, local header only) moves where
// the data starts, and the next entry's bytes never leak into this one.
TEST_F(ZipReaderTest, LocalExtraFieldsOfAnySizeReadBack) {
    const std::string small = "sv_lan 1\n";
    const std::string text = textBytes(400 * 1024);
    const std::string noise = randomBytes(300 * 1024 + 3, 2);
    for (std::uint16_t extra : {0, 4, 64, 65, 300, 65000}) {
        SCOPED_TRACE("local extra " + std::to_string(extra));
        const std::string zp = path("extra" + std::to_string(extra) + ".zip");
        // The fixed part of a local header is 30 bytes and the name "a.cfg" 5, so a field of 300
        // bytes puts that entry's data at offset 335 instead of 35. The central record does not
        // tell this length; the reader has to take it from the local header.
        auto with = [&](EntryOptions o) { o.localExtra = extra; return o; };
        {
            Writer w(zp);
            w.add("a.cfg", small, with(stored()));
            w.add("b.cfg", small, with(deflated()));
            w.add("c.bin", noise, with(stored()));
            w.add("d.cfg", text, with(deflated()));
            // Random bytes sent through deflate stay about as long as they were, so this entry has
            // a long compressed stream, unlike the text in d.cfg.
            w.add("e.wav", noise, with(deflated()));
            ASSERT_TRUE(w.finish());
        }
        auto a = Archive::open(zp);
        ASSERT_TRUE(a) << a.error().message;
        const std::vector<std::string> data = {small, small, noise, text, noise};
        ASSERT_EQ(a->entries().size(), data.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
            for (std::size_t buf : {std::size_t{7}, std::size_t{1} << 20}) {
                auto got = readEntry(*a, i, buf);
                ASSERT_TRUE(got) << a->entries()[i].name << ": " << got.error().message;
                EXPECT_TRUE(*got == data[i]) << a->entries()[i].name << ", buffer " << buf;
            }
        }
    }
}

// Declared ahead of its definition because NamesInArchivesOfRealTools calls it before that point.
void runTool(const std::string& dir, const std::string& name, const std::vector<std::string>& args);

// "Тест.txt" in CP866, as an archiver on a Russian Windows stores it (bit 11 clear).
const std::string kCp866Name = "\x92\xA5\xE1\xE2.txt";

// Names come out as UTF-8: flagged or valid UTF-8 as stored, other bytes
// decoded from the OEM code page (on the host always code page 437).
TEST_F(ZipReaderTest, EntryNamesAreDecodedToUtf8) {
    EntryOptions flagged;
    flagged.utf8Name = true;
    const std::string zp = path("names.zip");
    {
        Writer w(zp);
        w.add("\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82/flagged.txt", "a", flagged);  // "Тест/" flagged
        w.add("\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82/plain.txt", "b");             // same, unflagged
        w.add("cstrike/" + kCp866Name, "c");
        w.add("\x8E\x84/", "", stored());                                            // a legacy folder name
        ASSERT_TRUE(w.finish());
    }
    auto a = Archive::open(zp);
    ASSERT_TRUE(a) << a.error().message;
    const auto& e = a->entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].name, "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82/flagged.txt");
    EXPECT_EQ(e[1].name, "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82/plain.txt");
    EXPECT_EQ(e[2].storedName, "cstrike/" + kCp866Name);
    // The expected name is computed with oemToUtf8 because the result depends on the code page of
    // the machine running the test. The literal names below apply only where that page is fixed.
    EXPECT_EQ(e[2].name, "cstrike/" + nolt::codepage::oemToUtf8(kCp866Name));
    EXPECT_TRUE(nolt::text::isValidUtf8(e[2].name));
    EXPECT_TRUE(e[3].isDir);
    // The slash that marks a folder must come through the decoding, since it is what makes this
    // entry a directory by name.
    EXPECT_EQ(e[3].name.back(), '/');
    if constexpr (!paths::kWindowsRules) {
        // Code page 437: 0x92 Æ, 0xA5 Ñ, 0xE1 ß, 0xE2 Γ; 0x8E Ä, 0x84 ä.
        EXPECT_EQ(e[2].name, "cstrike/\xC3\x86\xC3\x91\xC3\x9F\xCE\x93.txt");
        EXPECT_EQ(e[3].name, "\xC3\x84\xC3\xA4/");
    }
    // The data is found through the stored name as before.
    auto got = readEntry(*a, 2);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, "c");
}

TEST_F(ZipReaderTest, DecodeNameRules) {
    EXPECT_EQ(decodeName("plain/ascii.txt", false, kHostUnix), "plain/ascii.txt");
    EXPECT_EQ(decodeName("plain/ascii.txt", false, kHostDos), "plain/ascii.txt");
    // Valid UTF-8 without the flag from a Unix-made archive (Info-ZIP's zip writes names so).
    EXPECT_EQ(decodeName("\xC3\xA9t\xC3\xA9", false, kHostUnix), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(decodeName("\xC3\xA9t\xC3\xA9", false, kHostMac), "\xC3\xA9t\xC3\xA9");
    // Flagged: taken as stored, even when the bytes are not UTF-8.
    EXPECT_EQ(decodeName("\x92\xA5", true, kHostUnix), "\x92\xA5");
    EXPECT_EQ(decodeName("\x92\xA5", true, kHostNtfs), "\x92\xA5");
    // 0x92 is a continuation byte and cannot begin a UTF-8 sequence, so these bytes fall back to
    // the OEM code page even for a Unix creator.
    EXPECT_EQ(decodeName("\x92\xA5", false, kHostUnix), nolt::codepage::oemToUtf8("\x92\xA5"));
    // An overlong "/" is not UTF-8: decoded byte by byte, it cannot turn into a separator.
    const std::string overlong = decodeName("a\xC0\xAF" "b", false, kHostUnix);
    // A lax decoder would take five bits of 0xC0 (0) and six of 0xAF (0x2F) and arrive at "/",
    // adding a path level that a check on the stored bytes would not have seen.
    EXPECT_EQ(overlong.find('/'), std::string::npos) << overlong;
    EXPECT_TRUE(nolt::text::isValidUtf8(overlong));
}

// "сад.txt" and "тип/уже.cfg" in CP866: bytes that happen to form valid UTF-8
// ("ᠤ.txt", "⨯/㦥.cfg").
const std::string kCp866Garden = "\xE1\xA0\xA4.txt";
// Three letters form one three-byte sequence on each side of the slash: E2 A8 AF is U+2A2F.
// Checking for valid UTF-8 therefore cannot tell the two readings apart, and the creating system
// has to decide.
const std::string kCp866Type = "\xE2\xA8\xAF/\xE3\xA6\xA5.cfg";

// Which name an entry gets: the UTF-8 flag, then an Info-ZIP Unicode Path
// field written for the header name, then the creating system's reading of
// the bytes (Windows archivers: always the OEM code page).
TEST_F(ZipReaderTest, NamesFromUnicodePathFieldAndCreatorSystem) {
    const std::string arger = "\xC3\x84rger.txt";  // "Ärger.txt"
    const std::string house = "\xD0\x94\xD0\xBE\xD0\xBC.txt";  // "Дом.txt"
    struct Case {
        const char* what;
        std::string stored;
        std::uint8_t host;
        bool utf8;
        std::string extra;
        std::string want;
    };
    // A Unicode Path field counts only while its CRC-32 matches the name in the header. The
    // renamed entry has "Other.txt" in the header but a CRC of "Arger.txt", so the header name
    // stands; a field whose text is not UTF-8 is passed over as well. The 9-byte block in the
    // third row is given with an explicit length because it contains zero bytes, at which a plain
    // literal would end.
    const Case cases[] = {
        {"field for the header name", "Arger.txt", kHostDos, false, unicodePathField(nameCrc32("Arger.txt"), arger),
         arger},
        {"field where the code page had no letters", "???.txt", kHostNtfs, false,
         unicodePathField(nameCrc32("???.txt"), house), house},
        {"field beside other blocks", "Arger.txt", kHostUnix, false,
         std::string("\x55\x54\x05\x00\x03\x00\x00\x00\x00", 9) +
             unicodePathField(nameCrc32("Arger.txt"), arger),
         arger},
        {"stale field (the entry was renamed)", "Other.txt", kHostDos, false,
         unicodePathField(nameCrc32("Arger.txt"), arger), "Other.txt"},
        {"field that is not UTF-8", "Arger.txt", kHostDos, false, unicodePathField(nameCrc32("Arger.txt"), "\xC4"),
         "Arger.txt"},
        {"flagged name wins over a field", arger, kHostDos, true, unicodePathField(nameCrc32(arger), "x.txt"), arger},
        {"FAT-made CP866", kCp866Garden, kHostDos, false, "", codepage::oemToUtf8(kCp866Garden)},
        {"NTFS-made CP866", kCp866Type, kHostNtfs, false, "", codepage::oemToUtf8(kCp866Type)},
        {"NTFS-made CP866 (Info-ZIP's number)", kCp866Type, 11, false, "", codepage::oemToUtf8(kCp866Type)},
        {"VFAT-made CP866", kCp866Garden, kHostVfat, false, "", codepage::oemToUtf8(kCp866Garden)},
        {"Unix-made UTF-8 without the flag", kCp866Garden, kHostUnix, false, "", kCp866Garden},
        {"macOS-made UTF-8 without the flag", kCp866Type, kHostMac, false, "", kCp866Type},
        {"NTFS-made, flagged UTF-8", kCp866Garden, kHostNtfs, true, "", kCp866Garden},
    };
    const std::string zp = path("names.zip");
    {
        Writer w(zp);
        for (const Case& c : cases) {
            // The attributes follow the creator: a regular file's Unix mode for Unix and macOS,
            // otherwise a DOS attribute byte without the directory bit. This keeps each entry a
            // file under either reading, so only the name rules are at work.
            EntryOptions o = stored().attributes(c.host, c.host == kHostUnix || c.host == kHostMac
                                                             ? unixAttributes(0100644)
                                                             : 0x20);
            o.utf8Name = c.utf8;
            o.centralExtra = c.extra;
            // The content of each entry is its row's description. Several rows share the same
            // stored name, so this is what shows that opening by index reaches the right entry and
            // not another of that name.
            w.add(c.stored, c.what, o);
        }
    }
    auto a = Archive::open(zp);
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_EQ(a->entries().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(a->entries()[i].name, cases[i].want);
        EXPECT_EQ(a->entries()[i].storedName, cases[i].stored);
        auto data = readEntry(*a, i);  // found through the stored name
        ASSERT_TRUE(data) << data.error().message;
        EXPECT_EQ(*data, cases[i].what);
    }
    // Indices 6 and 7 are the FAT-made and the first NTFS-made row of the table, so a row inserted
    // above them means changing these numbers. The loop takes its expected names from oemToUtf8
    // itself; the literals here also check what that function returns.
    if constexpr (!paths::kWindowsRules) {
        // Code page 437 on the host: 0xE1 ß, 0xA0 á, 0xA4 ñ.
        EXPECT_EQ(a->entries()[6].name, "\xC3\x9F\xC3\xA1\xC3\xB1.txt");
    } else {
        // The Windows build runs this on a Russian system: "сад.txt", "тип/уже.cfg".
        EXPECT_EQ(a->entries()[6].name, "\xD1\x81\xD0\xB0\xD0\xB4.txt");
        EXPECT_EQ(a->entries()[7].name, "\xD1\x82\xD0\xB8\xD0\xBF/\xD1\x83\xD0\xB6\xD0\xB5.cfg");
    }
}

// The same, in archives that Python's zipfile (made-by 0, names as a Windows
// archiver writes them, the 0x7075 field) and Info-ZIP's zip on Unix (UTF-8
// names, no flag) write.
TEST_F(ZipReaderTest, NamesInArchivesOfRealTools) {
    if (testutil::kWindows) GTEST_SKIP() << "the tools run on the host";
    const std::string arger = "\xC3\x84rger.txt";
    // The fourth and the last row hold the same name bytes and differ in the creating system, 0
    // against 3, so one is decoded from the OEM code page and the other kept as UTF-8. The macro
    // stops the test if the helper fails, since a fatal assertion inside a helper only returns
    // from the helper.
    ASSERT_NO_FATAL_FAILURE(pythonZip(path("py.zip"), {
        {"Arger.txt", "a", 0, false, arger, false},
        {"???.txt", "b", 0, false, "\xD0\x94\xD0\xBE\xD0\xBC.txt", false},
        {"Renamed.txt", "c", 0, false, arger, true},
        {kCp866Garden, "d", 0, false, "", false},
        {kCp866Type, "e", 0, false, "", false},
        {kCp866Garden, "f", 3, false, "", false},
    }));
    auto a = Archive::open(path("py.zip"));
    ASSERT_TRUE(a) << a.error().message;
    std::vector<std::string> names;
    for (const Entry& e : a->entries()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{arger, "\xD0\x94\xD0\xBE\xD0\xBC.txt", "Renamed.txt",
                                               codepage::oemToUtf8(kCp866Garden), codepage::oemToUtf8(kCp866Type),
                                               kCp866Garden}));

    testutil::TempDir work("nolt-zip-infozip-");
    testutil::writeFile(work.path() + "/" + arger, "x");
    ASSERT_NO_FATAL_FAILURE(runTool(work.path(), "zip", {"-q", "-X", "u.zip", arger}));
    auto u = Archive::open(work.path() + "/u.zip");
    ASSERT_TRUE(u) << u.error().message;
    ASSERT_EQ(u->entries().size(), 1u);
    // These two checks make sure the case is the intended one: a Unix creator and no UTF-8 flag.
    // If the tool had set the flag, the name would come out right without the rule for unflagged
    // names being used.
    EXPECT_EQ(u->entries()[0].creatorHost, kHostUnix);
    EXPECT_FALSE(u->entries()[0].utf8Flag());
    EXPECT_EQ(u->entries()[0].name, arger);
}

TEST_F(ZipReaderTest, DirectoryFlagAndModeFromRecordedAttributes) {
    struct Case {
        const char* name;
        std::uint8_t host;
        std::uint32_t attrs;
        bool isDir;
        std::uint32_t mode;
    };
    // Unix creators keep the mode in the upper half of the attributes: for 040700 the type bits
    // 040000 say directory and the mode is 0700. Only the nine permission bits are reported, so
    // setuid 0104755 becomes 0755. DOS-like creators record no mode, which reads as 0, and mark a
    // directory with the DOS bit. A trailing slash in the name makes a directory whatever the
    // attributes say.
    const Case cases[] = {
        {"fat-dir", kHostDos, kDosDirectory, true, 0},
        {"ntfs-dir", kHostNtfs, kDosDirectory | 0x20, true, 0},
        {"vfat-dir", kHostVfat, kDosDirectory, true, 0},
        {"ntfs-file", kHostNtfs, 0x20, false, 0},
        {"unix-dir", kHostUnix, unixAttributes(040700), true, 0700},
        {"mac-dir", kHostMac, unixAttributes(040755), true, 0755},
        {"unix-exe", kHostUnix, unixAttributes(0100755), false, 0755},
        {"unix-setuid", kHostUnix, unixAttributes(0104755), false, 0755},
        {"unix-no-mode", kHostUnix, 0, false, 0},
        // The MS-DOS bit means nothing for a Unix creator, the Unix mode nothing for a DOS one.
        {"unix-dos-bit", kHostUnix, unixAttributes(0100644) | kDosDirectory, false, 0644},
        {"ntfs-unix-mode", kHostNtfs, unixAttributes(040755), false, 0},
        {"slash-file/", kHostNtfs, 0x20, true, 0},
    };
    const std::string zp = path("attrs.zip");
    {
        Writer w(zp);
        for (const Case& c : cases) w.add(c.name, "", stored().attributes(c.host, c.attrs));
    }
    auto a = Archive::open(zp);
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_EQ(a->entries().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(a->entries()[i].isDir, cases[i].isDir);
        EXPECT_EQ(a->entries()[i].mode, cases[i].mode);
    }
}

TEST_F(ZipReaderTest, EntryErrors) {
    const std::string zp = path("bad-entries.zip");
    {
        Writer w(zp);
        EntryOptions badCrc = deflated();
        badCrc.badCrc = true;
        w.add("bad-deflated.txt", textBytes(100000), badCrc);
        // Only the method changes; the bad checksum option stays set from above, so this entry is
        // stored with a wrong checksum too.
        badCrc.method = 0;
        w.add("bad-stored.txt", "hello", badCrc);
        EntryOptions bzip2;
        // The method number alone matters: the data is just a short text, and the entry is refused
        // when it is opened, before anything is unpacked.
        bzip2.method = 12;
        w.add("packed.bz2", "BZh91AY&SY", bzip2);
        EntryOptions encrypted = stored();
        encrypted.encrypted = true;
        w.add("secret.txt", "0123456789ab", encrypted);
        w.add("fine.txt", "fine", stored());
    }
    auto a = Archive::open(zp);
    // Opening succeeds although four of the five entries are unusable. Trouble in a single entry
    // is reported when that entry is opened or read, so the others stay available.
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_EQ(a->entries().size(), 5u);
    for (std::size_t i : {0u, 1u}) {
        auto got = readEntry(*a, i);
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().message.find("checksum mismatch"), std::string::npos) << got.error().message;
    }
    // A reader that failed keeps failing instead of reporting a clean end.
    {
        auto r = a->openEntry(1);
        ASSERT_TRUE(r);
        char buf[64];
        ASSERT_TRUE(r->read(buf, sizeof buf));
        // The first read already hands over the five bytes of "hello"; the mismatch appears only
        // when the reader reaches the end. A caller must therefore not rely on the data before a
        // read has returned zero.
        EXPECT_FALSE(r->read(buf, sizeof buf));
        EXPECT_FALSE(r->read(buf, sizeof buf));
    }
    auto bz = a->openEntry(2);
    ASSERT_FALSE(bz);
    EXPECT_NE(bz.error().message.find("unsupported compression method: 12 (bzip2)"), std::string::npos)
        << bz.error().message;
    EXPECT_NE(bz.error().message.find("packed.bz2"), std::string::npos);
    auto enc = a->openEntry(3);
    ASSERT_FALSE(enc);
    EXPECT_NE(enc.error().message.find("encrypted"), std::string::npos) << enc.error().message;
    // Failures on the earlier entries leave the archive usable for the next one.
    auto fine = readEntry(*a, 4);
    ASSERT_TRUE(fine) << fine.error().message;
    EXPECT_EQ(*fine, "fine");
}

TEST_F(ZipReaderTest, CommentAfterTheEndRecord) {
    const std::string zp = path("comment.zip");
    {
        Writer w(zp);
        w.add("a.txt", "alpha");
    }
    std::string bytes = readAll(zp);
    // A comment that itself contains an end-record signature must not confuse the search.
    const std::string comment = std::string("PK\x05\x06 fake record inside the comment ") + std::string(3000, 'c');
    // The comment length is the last field of the 22-byte end record, so it sits two bytes before
    // the end as long as nothing follows the record. It has to be patched before the comment is
    // appended. The length here is 36 + 3000 = 3036, and a search from the end of the file meets
    // the fake signature before the real one.
    put16(bytes, bytes.size() - 2, static_cast<std::uint16_t>(comment.size()));
    writeAll(zp, bytes + comment);
    auto a = Archive::open(zp);
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_EQ(a->entries().size(), 1u);
    EXPECT_EQ(*readEntry(*a, 0), "alpha");
}

// Expected where the file starts with a ZIP header but its end record is gone or cut. Without that
// header at the front, as with a stub before a cut archive, the message is "not a ZIP file"
// instead.
constexpr const char* kIncomplete = "damaged or incomplete ZIP file (the end of the archive is missing)";

// Damaged and hostile archives: each is an error, none a crash or a huge allocation.
TEST_F(ZipReaderTest, HostileArchivesAreErrors) {
    const std::string base = path("base.zip");
    const std::string text = textBytes(50000);
    {
        Writer w(base);
        w.add("first.cfg", text);
        w.add("second.bin", "0123456789", stored());
    }
    const std::string good = readAll(base);
    // The unpatched archive must read without error; otherwise the cases below could fail for
    // reasons unrelated to their patch.
    ASSERT_TRUE(readEverything(base));
    const std::size_t eocd = good.size() - 22;
    // Reads the four little-endian bytes at offset 16 of the end record. The casts to unsigned
    // char prevent sign extension: 0xF0 in a signed char is -16 and would set all the higher bits.
    // The last byte is widened to 32 unsigned bits so that shifting it by 24 does not reach the
    // sign bit of an int.
    const std::uint32_t cdOffset = static_cast<unsigned char>(good[eocd + 16]) |
                                   (static_cast<unsigned char>(good[eocd + 17]) << 8) |
                                   (static_cast<unsigned char>(good[eocd + 18]) << 16) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(good[eocd + 19])) << 24);
    const std::size_t cd0 = cdOffset;                       // first central record
    // A central record has 46 fixed bytes and then the name, so the second one starts 46 + 9 = 55
    // bytes after the first. This holds only while the writer gives first.cfg no central extra
    // field and no comment.
    const std::size_t cd1 = cd0 + 46 + std::string("first.cfg").size();  // second central record

    struct Case {
        const char* what;
        std::function<std::string()> make;
        const char* expect;
    };
    // Each call patches a fresh copy of the good archive, so no case sees another's damage. The
    // patch is captured by value, but the archive by reference, so `good` has to outlive the
    // table.
    auto patched = [&](auto f) {
        return [&good, f] {
            std::string b = good;
            f(b);
            return b;
        };
    };
    // End record fields: counts at 8 and 10, directory size at 12, directory offset at 16. Central
    // record: compressed size at 20, size at 24, name length at 28, local header offset at 42. In
    // the first local header the extra length is at 28 and the name at 30, so the data begins at
    // 30 + 9 = 39. There 0xFF announces a final block of the reserved type 3, which deflate does
    // not allow. Both counts are changed together so that they still agree with each other.
    const Case cases[] = {
        {"empty file", [] { return std::string(); }, "not a ZIP file"},
        {"plain text", [] { return std::string(5000, 'x'); }, "not a ZIP file"},
        {"cut in half", [&] { return good.substr(0, good.size() / 2); }, kIncomplete},
        {"end record cut short", [&] { return good.substr(0, good.size() - 1); }, kIncomplete},
        {"only the first header", [&] { return good.substr(0, 12); }, kIncomplete},
        {"cut, with a stub in front", [&] { return "MZ" + good.substr(0, good.size() / 2); }, "not a ZIP file"},
        {"directory offset past the end", patched([&](std::string& b) { put32(b, eocd + 16, 0x7FFFFFF0); }),
         "past the end"},
        {"directory size overflows", patched([&](std::string& b) { put32(b, eocd + 12, 0xFFFFFFFF); }),
         "past the end"},
        {"more entries than fit", patched([&](std::string& b) { put16(b, eocd + 8, 0xFFFF); put16(b, eocd + 10, 0xFFFF); }),
         "more entries"},
        {"entry count lies a little", patched([&](std::string& b) { put16(b, eocd + 8, 3); put16(b, eocd + 10, 3); }),
         "central directory"},
        {"bad central signature", patched([&](std::string& b) { b[cd1] = 'X'; }), "central directory"},
        {"name length past the directory", patched([&](std::string& b) { put16(b, cd1 + 28, 0xFFFF); }),
         "truncated ZIP central directory"},
        {"local header offset past the end", patched([&](std::string& b) { put32(b, cd0 + 42, 0x7FFFFFFF); }),
         "outside"},
        {"compressed size past the end", patched([&](std::string& b) { put32(b, cd0 + 20, 0xFFFFFFF0); }),
         "outside"},
        {"local header signature", patched([&](std::string& b) { b[0] = 'Q'; }), "local header"},
        {"local name differs", patched([&](std::string& b) { b[30] = 'F'; }), "local header"},
        {"local extra length past the data", patched([&](std::string& b) { put16(b, 28, 0xFFFF); }), "outside"},
        {"deflate data garbage", patched([&](std::string& b) { for (int i = 0; i < 64; ++i) b[39 + i] = '\xFF'; }),
         "damaged ZIP entry first.cfg"},
        {"declared size smaller than the data", patched([&](std::string& b) { put32(b, cd0 + 24, 1000); }),
         "size does not match"},
        {"declared size larger than the data", patched([&](std::string& b) { put32(b, cd0 + 24, 0x7FFFFFFF); }),
         "size does not match"},
        {"stored sizes differ", patched([&](std::string& b) { put32(b, cd1 + 24, 11); }), "stored sizes differ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zp = path("hostile.zip");
        writeAll(zp, c.make());
        auto st = readEverything(zp);
        ASSERT_FALSE(st);
        // Only a part of the message is compared, enough to show that the archive was refused for
        // the damage of this case and not for something else.
        EXPECT_NE(st.error().message.find(c.expect), std::string::npos) << st.error().message;
    }
}

TEST_F(ZipReaderTest, HostileZip64Records) {
    const std::string base = path("base64.zip");
    {
        Writer w(base, true);
        w.add("one.bin", "0123456789", stored());
    }
    const std::string good = readAll(base);
    ASSERT_TRUE(readEverything(base));
    // Layout: local header (30 + 7 name + 20 extra) + 10 data, central record
    // (46 + 7 + 28), ZIP64 end record (56), locator (20), end record (22).
    const std::size_t cd = 30 + 7 + 20 + 10;
    // The extra field opens with 4 bytes of id and length, then come three 8-byte values. With the
    // central record at 30 + 7 + 20 + 10 = 67, the size is at 124, the compressed size at 132 and
    // the offset at 140.
    const std::size_t cdExtra = cd + 46 + 7 + 4;  // usize, csize, offset
    const std::size_t end64 = cd + 46 + 7 + 28;
    const std::size_t locator = end64 + 56;
    // Confirms the layout worked out above, 246 bytes in all. If the writer wrote its records
    // differently, the patches would hit the wrong fields.
    ASSERT_EQ(locator + 20 + 22, good.size());
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        const char* expect;
    };
    // Some values are chosen to wrap in 64 bits. The directory size 2^64 - 11 added to the offset
    // 67 gives 56, and the compressed size 2^64 - 6 added to the data start 57 gives 51. Both sums
    // lie inside the file, so a bounds check that simply adds and compares would accept them.
    const Case cases[] = {
        {"huge size", cdExtra, ~0ull, "stored sizes differ"},
        {"huge compressed size", cdExtra + 8, ~0ull - 5, "outside"},
        {"huge offset", cdExtra + 16, 1ull << 62, "outside"},
        {"entry count overflow", end64 + 24, 1ull << 62, "more entries"},
        {"directory size wraps", end64 + 40, ~0ull - 10, "past the end"},
        {"end record offset past the end", locator + 8, 1ull << 40, "ZIP64 end of central directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string b = good;
        put64(b, c.at, c.value);
        if (c.at == end64 + 24) put64(b, end64 + 32, c.value);  // both counts
        const std::string zp = path("hostile64.zip");
        writeAll(zp, b);
        auto st = readEverything(zp);
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().message.find(c.expect), std::string::npos) << st.error().message;
    }
    // A ZIP64 extra field too short for the values it must carry.
    std::string b = good;
    // Sets the field's own length to 8, room for one value where the record needs three. The 28
    // bytes of extra data stay in place, so only the field's length is wrong.
    put16(b, cd + 46 + 7 + 2, 8);
    writeAll(path("short64.zip"), b);
    auto st = readEverything(path("short64.zip"));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("ZIP64"), std::string::npos) << st.error().message;
}

// Runs a tool of the host (Info-ZIP's zip, ...) in `dir` and waits for it.
void runTool(const std::string& dir, const std::string& name, const std::vector<std::string>& args) {
    // gtest's fatal assertions need a void function, so a failure is not returned; callers wrap
    // the call in ASSERT_NO_FATAL_FAILURE. A tool that is not installed fails the test and does
    // not skip it.
    auto program = proc::findInSearchPath(name);
    ASSERT_TRUE(program) << name << " is not installed: " << program.error().message;
    auto rc = proc::start({*program, args, dir, false, true});
    ASSERT_TRUE(rc) << rc.error().message;
    ASSERT_EQ(*rc, 0) << name;
}

// Data in front of the archive, as a self-extractor's stub puts it there: the
// recorded offsets leave the stub out, unless a tool adjusted them ("zip -A").
TEST_F(ZipReaderTest, DataInFrontOfTheArchive) {
    // The stub is 70,002 bytes long, so an entry recorded at offset 0 really starts at 70002.
    // Unless the offsets were adjusted, the reader has to find this shift by itself.
    const std::string stub = "MZ" + randomBytes(70000, 7);
    const std::string big = textBytes(200000);
    struct Case {
        const char* what;
        bool infoZip;      // made by Info-ZIP's zip (host only) rather than the test writer
        bool adjust;       // then "zip -A" adjusts the offsets to the stub
        bool zip64 = false;  // test writer: with ZIP64 records throughout
    };
    const Case cases[] = {
        {"test writer, stub glued before", false, false},
        {"test writer with ZIP64 records, stub glued before", false, false, true},
        {"Info-ZIP, stub glued before", true, false},
        {"Info-ZIP, stub glued before, offsets adjusted", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.infoZip && testutil::kWindows) continue;  // the tool runs on the host
        // A new directory for each case matters for Info-ZIP, which adds to an existing game.zip
        // instead of starting over.
        testutil::TempDir work("nolt-zip-prefix-");
        const std::string zp = work.path() + "/game.zip";
        if (c.infoZip) {
            testutil::writeFile(work.path() + "/Game/cstrike/big.cfg", big);
            testutil::writeFile(work.path() + "/Game/hl.exe", "MZ game");
            ASSERT_NO_FATAL_FAILURE(runTool(work.path(), "zip", {"-q", "-r", "-X", "game.zip", "Game"}));
        } else {
            Writer w(zp, c.zip64);
            w.add("Game/", "", stored());
            w.add("Game/cstrike/big.cfg", big);
            w.add("Game/hl.exe", "MZ game", stored());
        }
        // The archive is read in full before writeAll replaces it, because arguments are evaluated
        // before the call.
        writeAll(zp, stub + readAll(zp));
        // The adjustment has to come after the stub is in place, as the tool rewrites the offsets
        // to include it. The reader must then not add the shift a second time.
        if (c.adjust) {
            ASSERT_NO_FATAL_FAILURE(runTool(work.path(), "zip", {"-q", "-A", "game.zip"}));
        }
        auto a = Archive::open(zp);
        ASSERT_TRUE(a) << a.error().message;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < a->entries().size(); ++i) {
            const Entry& e = a->entries()[i];
            names.push_back(e.name);
            auto data = readEntry(*a, i);
            ASSERT_TRUE(data) << data.error().message;
            if (e.name == "Game/cstrike/big.cfg") {
                EXPECT_TRUE(*data == big);
            } else if (e.name == "Game/hl.exe") {
                EXPECT_EQ(*data, "MZ game");
            }
        }
        // The comparisons in the loop run only for names that match, so wrong names would let it
        // pass without comparing anything. These two checks rule that out; the number and order of
        // entries are left open, since they depend on the tool.
        EXPECT_TRUE(std::find(names.begin(), names.end(), "Game/cstrike/big.cfg") != names.end());
        EXPECT_TRUE(std::find(names.begin(), names.end(), "Game/hl.exe") != names.end());
    }
}

// More than 65,535 entries without ZIP64 records: the end record's 16-bit
// count has wrapped, and the directory's records count, as long as their
// number agrees with it modulo 65,536.
TEST_F(ZipReaderTest, EntryCountWrappedPast16Bits) {
    const std::string zp = path("many.zip");
    constexpr std::size_t kEntries = 70000;
    {
        Writer w(zp);
        for (std::size_t i = 0; i < kEntries; ++i) w.add("f/" + std::to_string(i), std::to_string(i), stored());
        w.wrapEntryCount();
    }
    const std::string good = readAll(zp);
    const std::size_t eocd = good.size() - 22;
    // 70000 - 65536 = 4464 is what the end record holds. The check makes sure the count has really
    // wrapped, without which the rest would prove nothing.
    ASSERT_EQ(static_cast<unsigned char>(good[eocd + 10]) | (static_cast<unsigned char>(good[eocd + 11]) << 8),
              kEntries % 65536);
    auto a = Archive::open(zp);
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_EQ(a->entries().size(), kEntries);
    EXPECT_EQ(a->entries().back().name, "f/69999");
    EXPECT_EQ(*readEntry(*a, kEntries - 1), "69999");

    // A count that does not agree, by one record either way.
    for (std::uint16_t count : {std::uint16_t(kEntries % 65536 - 1), std::uint16_t(kEntries % 65536 + 1)}) {
        SCOPED_TRACE(count);
        std::string b = good;
        // The counts tried are 4463 and 4465, written to both fields so that they agree with each
        // other and disagree only with the directory. The error has to name the 70000 records
        // actually found.
        put16(b, eocd + 8, count);
        put16(b, eocd + 10, count);
        writeAll(path("miscounted.zip"), b);
        auto bad = Archive::open(path("miscounted.zip"));
        ASSERT_FALSE(bad);
        EXPECT_NE(bad.error().message.find("70000 entry records"), std::string::npos) << bad.error().message;
    }
}

// A reader obtained before close() keeps working after it, while the closed archive refuses to
// open further entries. An entry reader must therefore not depend on the archive object still
// being open.
TEST_F(ZipReaderTest, ReaderOutlivesClosedArchive) {
    const std::string zp = path("outlive.zip");
    {
        Writer w(zp);
        w.add("x.txt", "still readable");
    }
    auto a = Archive::open(zp);
    ASSERT_TRUE(a);
    auto r = a->openEntry(0);
    ASSERT_TRUE(r);
    EXPECT_TRUE(a->close());
    EXPECT_FALSE(a->openEntry(0));
    char buf[64];
    auto n = r->read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().message;
    // A single read is expected to bring all 14 bytes; the string is built from the returned
    // length because the buffer has no terminating zero.
    EXPECT_EQ(std::string(buf, *n), "still readable");
}

}  // namespace
}  // namespace nolt::zip
