// File-system services, exercised in real temporary folders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/platform/fs.h"
#include "tests/support/testutil/testutil.h"

#ifdef _WIN32
#include <windows.h>

#include "core/platform/windows/utf16.h"
#else
#include <unistd.h>
#endif

using namespace nolt;
using nolt::testutil::join;
using nolt::testutil::kSep;
using nolt::testutil::kWindows;

namespace {

class FsTest : public nolt::testutil::TempDirTest {};

// Creates a link to a folder; false when the system here cannot make one.
bool makeDirLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
    auto wt = win::toWide(target);
    auto wl = win::toWide(link);
    // Wine 8 reports success without creating anything (and cannot make
    // junctions either), so check that a link is really there.
    return CreateSymbolicLinkW(wl->c_str(), wt->c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
           GetFileAttributesW(wl->c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    return ::symlink(target.c_str(), link.c_str()) == 0;
#endif
}

// Whether the file can be opened for writing (the read-only attribute on Windows).
bool writable(const std::string& path) {
#ifdef _WIN32
    DWORD a = GetFileAttributesW(win::toWide(path)->c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_READONLY);
#else
    return ::access(path.c_str(), W_OK) == 0;
#endif
}

TEST_F(FsTest, ListDirSortsByNameBytesAndSkipsDots) {
    write("a", "1");
    write("B", "22");
    write("Ж", "");
    ASSERT_TRUE(fs::makeDirs(join(dir, "c")));
    auto list = fs::listDir(dir);
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[0].name, "B");
    EXPECT_EQ((*list)[1].name, "a");
    EXPECT_EQ((*list)[2].name, "c");
    EXPECT_EQ((*list)[3].name, "Ж");
    EXPECT_FALSE((*list)[0].isDir);
    EXPECT_TRUE((*list)[2].isDir);
    for (const auto& e : *list) EXPECT_FALSE(e.isLink) << e.name;

    auto missing = fs::listDir(join(dir, "nope"));
    ASSERT_FALSE(missing);
    auto onFile = fs::listDir(join(dir, "a"));
    EXPECT_FALSE(onFile);
}

TEST_F(FsTest, StatReportsKindSizeAndMissingPaths) {
    write("file.txt", "hello");
    ASSERT_TRUE(fs::makeDirs(join(dir, "sub")));

    auto f = fs::stat(join(dir, "file.txt"));
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_FALSE(f->isDir);
    EXPECT_FALSE(f->isLink);
    EXPECT_EQ(f->size, 5);
    auto lf = fs::lstat(join(dir, "file.txt"));
    ASSERT_TRUE(lf);
    EXPECT_FALSE(lf->isLink);
    EXPECT_EQ(lf->size, 5);

    auto d = fs::stat(join(dir, "sub"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isDir);
    EXPECT_TRUE(fs::lstat(join(dir, "sub"))->isDir);

    const std::string missing = join(dir, "missing");
    auto m = fs::stat(missing);
    ASSERT_FALSE(m);
    // "<op> <path>: <system message>", without a trailing period or line break.
    const std::string head = "stat " + missing + ": ";
    ASSERT_EQ(m.error().message.rfind(head, 0), 0u) << m.error().message;
    std::string text = m.error().message.substr(head.size());
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), '\n');
    if (!kWindows) {
        EXPECT_EQ(text, "No such file or directory");
    }

    EXPECT_TRUE(fs::isNotFound(missing));
    EXPECT_TRUE(fs::isNotFound(join(join(dir, "file.txt"), "below")));  // a file as a folder
    EXPECT_TRUE(fs::isNotFound(join(join(dir, "nodir"), "below")));
    EXPECT_FALSE(fs::isNotFound(join(dir, "file.txt")));
    EXPECT_FALSE(fs::isNotFound(join(dir, "sub")));
}

// The last-write time both examinations report: on the system's clock (a
// file written now is within a minute of it), ordered as the writes were.
TEST_F(FsTest, StatReportsTheLastWriteTime) {
    using namespace std::chrono;
    write("old.txt", "old");
    write("new.txt", "new");
    const auto when = file_clock::now() - hours(2);
    std::filesystem::last_write_time(std::filesystem::u8path(join(dir, "old.txt")), when);
    auto old = fs::stat(join(dir, "old.txt"));
    auto fresh = fs::lstat(join(dir, "new.txt"));
    ASSERT_TRUE(old && fresh);
    EXPECT_EQ(fs::lstat(join(dir, "old.txt"))->modified, old->modified);
    EXPECT_EQ(fs::stat(join(dir, "new.txt"))->modified, fresh->modified);
    const std::int64_t now = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LT(std::abs(fresh->modified - now), duration_cast<nanoseconds>(minutes(1)).count());
    const std::int64_t set = duration_cast<nanoseconds>(file_clock::to_sys(when).time_since_epoch()).count();
    EXPECT_LT(std::abs(old->modified - set), duration_cast<nanoseconds>(seconds(2)).count());
    EXPECT_LT(old->modified, fresh->modified);
}

TEST_F(FsTest, LinksAreSeenByLstatAndListDirAndNeverFollowedByRemoveAll) {
    // The link target lives outside the tree that is removed.
    auto outside = fs::makeTempDir("nolt-platform-link-target-");
    ASSERT_TRUE(outside);
    ASSERT_TRUE(fs::writeFile(join(*outside, "keep.txt"), "precious"));
    ASSERT_TRUE(fs::makeDirs(join(dir, "tree")));
    const std::string link = join(join(dir, "tree"), "link");
    if (!makeDirLink(*outside, link)) {
        (void)fs::removeAll(*outside);  // tidying up before the skip
        GTEST_SKIP() << "this system cannot create a folder link here";
    }

    auto followed = fs::stat(link);
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_TRUE(followed->isDir);
    EXPECT_FALSE(followed->isLink);
    auto own = fs::lstat(link);
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_TRUE(own->isLink);
    EXPECT_FALSE(own->isDir);

    auto list = fs::listDir(join(dir, "tree"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE((*list)[0].isLink);
    EXPECT_FALSE((*list)[0].isDir);
    if ((*list)[0].size) {
        EXPECT_EQ(*(*list)[0].size, own->size);  // the link's own size, not its target's
    }

    auto removed = fs::removeAll(join(dir, "tree"));
    EXPECT_TRUE(removed) << removed.error().message;
    EXPECT_TRUE(fs::isNotFound(join(dir, "tree")));
    auto kept = fs::readFile(join(*outside, "keep.txt"));
    EXPECT_EQ(kept.value_or("<gone>"), "precious");
    EXPECT_TRUE(fs::removeAll(*outside));
}

// Where the listing carries an entry's size, it says what lstat() says: kind,
// link flag and size, for empty, small and multi-chunk files, read-only and
// hidden ones, and folders. The tree walk relies on it in place of an lstat()
// per entry.
TEST_F(FsTest, ListingAgreesWithLstat) {
    write("empty", "");
    write("small", "abc");
    write("large", std::string(300000, 'x'));
    ASSERT_TRUE(fs::writeFile(join(dir, "readonly"), "ro", 0444));
    write("hidden", "hh");
#ifdef _WIN32
    SetFileAttributesW(win::toWide(join(dir, "hidden"))->c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
#endif
    ASSERT_TRUE(fs::makeDirs(join(dir, join("folder", "inner"))));
    write(join("folder", "x"), "1234");

    auto list = fs::listDir(dir);
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 6u);
    for (const auto& e : *list) {
        SCOPED_TRACE(e.name);
        auto own = fs::lstat(join(dir, e.name));
        ASSERT_TRUE(own) << own.error().message;
        EXPECT_EQ(e.isDir, own->isDir);
        EXPECT_EQ(e.isLink, own->isLink);
        if (e.size) {
            EXPECT_EQ(*e.size, own->size);
        }
    }
    if (kWindows) {
        // The Windows listing carries the sizes, so a walk needs no lstat per entry.
        for (const auto& e : *list) EXPECT_TRUE(e.size.has_value()) << e.name;
    }
    (void)fs::removeAll(join(dir, "readonly"));
}

TEST_F(FsTest, RemoveAllDeletesReadOnlyFilesAndNestedFolders) {
    ASSERT_TRUE(fs::makeDirs(join(dir, join("t", join("a", "b")))));
    write(join("t", "ro.txt"), "x", 0444);
    write(join("t", join("a", join("b", "ro2.txt"))), "y", 0444);
    write(join("t", join("a", "rw.txt")), "z");
    if (kWindows) {
        EXPECT_FALSE(writable(join(dir, join("t", "ro.txt"))));
    }
    auto st = fs::removeAll(join(dir, "t"));
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_TRUE(fs::isNotFound(join(dir, "t")));
    // A missing path is already removed.
    EXPECT_TRUE(fs::removeAll(join(dir, "t")));
    // A single file.
    write("single", "s", 0444);
    EXPECT_TRUE(fs::removeAll(join(dir, "single")));
    EXPECT_TRUE(fs::isNotFound(join(dir, "single")));
}

TEST_F(FsTest, MakeDirsCreatesParentsAcceptsExistingAndRefusesFiles) {
    const std::string deep = join(dir, join("новая папка", join("b", "c")));
    ASSERT_TRUE(fs::makeDirs(deep)) << fs::makeDirs(deep).error().message;
    EXPECT_TRUE(fs::stat(deep)->isDir);
    EXPECT_TRUE(fs::makeDirs(deep));  // exists already

    write("file", "f");
    auto overFile = fs::makeDirs(join(dir, "file"));
    ASSERT_FALSE(overFile);
    EXPECT_EQ(overFile.error().message.rfind("mkdir " + join(dir, "file") + ": ", 0), 0u)
        << overFile.error().message;
    EXPECT_FALSE(fs::makeDirs(join(join(dir, "file"), "below")));
}

TEST_F(FsTest, OpenReadAtAppendAndSize) {
    write("data", "hello world");
    auto f = fs::open(join(dir, "data"), fs::OpenMode::Read);
    ASSERT_TRUE(f) << f.error().message;
    char buf[16] = {};
    auto got = (*f)->readAt(6, buf, 5);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buf, *got), "world");
    got = (*f)->readAt(100, buf, 5);  // past the end
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 0u);
    // readAt did not move the position.
    got = (*f)->read(buf, 5);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buf, *got), "hello");
    EXPECT_EQ((*f)->size().value_or(0), 11u);
    EXPECT_TRUE((*f)->close());
    EXPECT_TRUE((*f)->close());  // a second close is harmless

    for (const char* piece : {"one\r\n", "two\r\n"}) {
        auto a = fs::open(join(dir, "log"), fs::OpenMode::Append);
        ASSERT_TRUE(a) << a.error().message;
        ASSERT_TRUE((*a)->write(piece, std::strlen(piece)));
        ASSERT_TRUE((*a)->sync());
        ASSERT_TRUE((*a)->close());
    }
    EXPECT_EQ(read("log"), "one\r\ntwo\r\n");

    // ReadWriteTrunc empties an existing file and reads back what it wrote.
    auto rw = fs::open(join(dir, "data"), fs::OpenMode::ReadWriteTrunc);
    ASSERT_TRUE(rw);
    ASSERT_TRUE((*rw)->write("abc", 3));
    got = (*rw)->readAt(0, buf, sizeof buf);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buf, *got), "abc");
    // Positioned reads in between leave the write position where it was.
    got = (*rw)->readAt(1, buf, 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buf, *got), "b");
    ASSERT_TRUE((*rw)->write("de", 2));
    ASSERT_TRUE((*rw)->close());
    EXPECT_EQ(read("data"), "abcde");

    // Sequential reads after positioned ones go on where the last read() ended.
    write("seq", "0123456789");
    auto sq = fs::open(join(dir, "seq"), fs::OpenMode::Read);
    ASSERT_TRUE(sq);
    got = (*sq)->read(buf, 3);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buf, *got), "012");
    got = (*sq)->readAt(7, buf, 3);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buf, *got), "789");
    got = (*sq)->readAt(20, buf, 3);  // past the end
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 0u);
    got = (*sq)->read(buf, 4);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buf, *got), "3456");
    ASSERT_TRUE((*sq)->close());

    auto missing = fs::open(join(dir, "missing"), fs::OpenMode::Read);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message.rfind("open " + join(dir, "missing") + ": ", 0), 0u);
    EXPECT_FALSE(fs::open(dir, fs::OpenMode::Read));  // a folder is not a file
}

TEST_F(FsTest, FileWithoutOwnerWriteBitIsReadOnlyOnWindows) {
    write("ro", "r", 0444);
    write("rw", "w", 0644);
    EXPECT_TRUE(writable(join(dir, "rw")));
    // Only the attribute is checked: under Wine running as root the system
    // would still let a read-only file be written.
    if (kWindows) {
        EXPECT_FALSE(writable(join(dir, "ro")));
    }
}

TEST_F(FsTest, PrepareToReplaceClearsReadOnlyAndFindsFilesInUse) {
    write("ro", "r", 0444);
    write("rw", "w");
    for (const char* name : {"ro", "rw"}) {
        auto ready = fs::prepareToReplace(join(dir, name));
        ASSERT_TRUE(ready) << name << ": " << ready.error().message;
        if (kWindows) {
            EXPECT_TRUE(writable(join(dir, name))) << name;
        }
    }
    auto missing = fs::prepareToReplace(join(dir, "absent"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
#ifdef _WIN32
    // Held open without sharing: in use, and the attribute stays.
    write("held", "h", 0444);
    HANDLE h = CreateFileW(win::toWide(join(dir, "held"))->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto held = fs::prepareToReplace(join(dir, "held"));
    CloseHandle(h);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().code, ErrorCode::InUse);
    EXPECT_FALSE(writable(join(dir, "held")));
#endif
}

TEST_F(FsTest, FileIdNamesTheFileWhateverNameLeadsToIt) {
    write("a-long-file-name.txt", "x");
    write("b", "x");
    const std::string a = join(dir, "a-long-file-name.txt");
    auto id = fs::fileId(a);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_NE(*id, fs::fileId(join(dir, "b")).value_or(fs::FileId{}));
    // Another name of the same file: its short name, a hard link.
#ifdef _WIN32
    std::wstring other(MAX_PATH, L'\0');
    const DWORD n = GetShortPathNameW(win::toWide(a)->c_str(), other.data(), MAX_PATH);
    ASSERT_GT(n, 0u);
    other.resize(n);
    const std::string alias = win::toUtf8(other);
#else
    const std::string alias = join(dir, "hard-link");
    ASSERT_EQ(::link(a.c_str(), alias.c_str()), 0);
#endif
    ASSERT_NE(alias, a);
    EXPECT_EQ(fs::fileId(alias).value_or(fs::FileId{}), *id);
    EXPECT_FALSE(fs::fileId(join(dir, "absent")));
}

TEST_F(FsTest, FreeSpaceOfTheVolume) {
    auto free = fs::freeSpace(dir);
    ASSERT_TRUE(free) << free.error().message;
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(fs::freeSpace(join(dir, "absent")));
}

TEST_F(FsTest, WriteErrorsAreReported) {
#ifdef _WIN32
    GTEST_SKIP() << "no full device to write to here";
#else
    auto f = fs::open("/dev/full", fs::OpenMode::WriteTrunc);
    if (!f) GTEST_SKIP() << "/dev/full: " << f.error().message;
    auto w = (*f)->write("x", 1);
    auto c = (*f)->close();
    EXPECT_FALSE(w.has_value() && c.has_value());
    EXPECT_FALSE(fs::writeFile("/dev/full", "data"));
#endif
}

TEST_F(FsTest, RenameAndReplaceFile) {
    write("from", "new");
    write("to", "old");
    auto r = fs::replaceFile(join(dir, "from"), join(dir, "to"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read("to"), "new");
    EXPECT_TRUE(fs::isNotFound(join(dir, "from")));

    ASSERT_TRUE(fs::makeDirs(join(dir, "folder")));
    ASSERT_TRUE(fs::rename(join(dir, "folder"), join(dir, "moved")));
    EXPECT_TRUE(fs::stat(join(dir, "moved"))->isDir);
    EXPECT_FALSE(fs::rename(join(dir, "absent"), join(dir, "x")));

    ASSERT_TRUE(fs::removeFile(join(dir, "to")));
    EXPECT_TRUE(fs::isNotFound(join(dir, "to")));
    EXPECT_FALSE(fs::removeFile(join(dir, "to")));
}

TEST_F(FsTest, TempFoldersAreUniqueAndInTheTempFolder) {
    auto a = fs::makeTempDir("nolt-uniq-");
    auto b = fs::makeTempDir("nolt-uniq-");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    const std::string base = fs::tempDir() + kSep + "nolt-uniq-";
    EXPECT_EQ(a->rfind(base, 0), 0u) << *a;
    EXPECT_GT(a->size(), base.size());
    EXPECT_TRUE(fs::stat(*a)->isDir);
    EXPECT_NE(fs::tempDir().back(), kSep);
    EXPECT_TRUE(fs::removeAll(*a));
    EXPECT_TRUE(fs::removeAll(*b));
}

TEST_F(FsTest, AbsoluteResolvesAgainstTheCurrentFolderAndCleans) {
    auto cwd = fs::currentDir();
    ASSERT_TRUE(cwd);
    auto rel = fs::absolute(std::string("x") + kSep + ".." + kSep + "y" + kSep + "." + kSep + "z");
    ASSERT_TRUE(rel) << rel.error().message;
    EXPECT_EQ(*rel, join(join(*cwd, "y"), "z"));

    std::string messy = dir + kSep + kSep + "a" + kSep + "." + kSep + "b" + kSep + ".." + kSep + "c" + kSep;
    auto clean = fs::absolute(messy);
    ASSERT_TRUE(clean);
    EXPECT_EQ(*clean, join(join(dir, "a"), "c"));
    EXPECT_EQ(fs::absolute(dir).value_or(""), dir);

    // Whatever the system's resolver makes of an odd element such as "...",
    // the result holds no "." or ".." element: callers test containment on it.
    auto odd = fs::absolute(dir + kSep + "a" + kSep + "..." + kSep + "..." + kSep + "b");
    ASSERT_TRUE(odd) << odd.error().message;
    const std::string wrapped = std::string(1, kSep) + *odd + kSep;
    EXPECT_EQ(wrapped.find(std::string(1, kSep) + ".." + kSep), std::string::npos) << *odd;
    EXPECT_EQ(wrapped.find(std::string(1, kSep) + "." + kSep), std::string::npos) << *odd;
}

// The system reads a path up to its first zero character; a path holding one
// would name a shorter path (here the folder "keep" or the file "f") and the
// operation would act on that. Every operation refuses it instead.
TEST_F(FsTest, PathWithAZeroCharacterIsRefusedAndTheShorterPathIsLeftAlone) {
    const std::string zero(1, '\0');
    ASSERT_TRUE(fs::makeDirs(join(dir, "keep")));
    write(join("keep", "inside"), "kept");
    write("f", "original");
    const std::string keep = join(dir, "keep");
    const std::string file = join(dir, "f");
    struct Case {
        const char* what;
        std::function<bool()> run;  // true when the operation succeeded
    };
    const Case cases[] = {
        {"removeAll", [&] { return fs::removeAll(keep + zero + kSep + "x").has_value(); }},
        {"removeAll of a child", [&] { return fs::removeAll(join(keep, zero + "x")).has_value(); }},
        {"removeFile", [&] { return fs::removeFile(file + zero + ".old").has_value(); }},
        {"writeFile", [&] { return fs::writeFile(file + zero + ".new", "overwritten").has_value(); }},
        {"open", [&] { return fs::open(file + zero + "x", fs::OpenMode::WriteTrunc).has_value(); }},
        {"rename", [&] { return fs::rename(file + zero + "x", join(dir, "moved")).has_value(); }},
        {"replaceFile", [&] { return fs::replaceFile(join(dir, "moved"), file + zero + "x").has_value(); }},
        {"makeDirs", [&] { return fs::makeDirs(join(dir, "new" + zero + "x")).has_value(); }},
        {"stat", [&] { return fs::stat(file + zero + "x").has_value(); }},
        {"lstat", [&] { return fs::lstat(file + zero + "x").has_value(); }},
        {"listDir", [&] { return fs::listDir(keep + zero + "x").has_value(); }},
        {"absolute", [&] { return fs::absolute(file + zero + "x").has_value(); }},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.run()) << c.what;
        EXPECT_EQ(read(join("keep", "inside")), "kept") << c.what;
        EXPECT_EQ(read("f"), "original") << c.what;
    }
    EXPECT_TRUE(fs::isNotFound(join(dir, "new")));
    EXPECT_TRUE(fs::isNotFound(join(dir, "moved")));
    EXPECT_FALSE(fs::isNotFound(file + zero + "x"));  // not "missing": unusable
    auto err = fs::removeAll(keep + zero);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message.rfind("remove " + keep + zero + ": ", 0), 0u) << err.error().message;
}

#ifdef _WIN32
// Windows refuses to create a file "always" over a hidden or system file unless
// those attributes are asked for again; writing such a file replaces its
// contents and keeps the attributes, as on the host a file keeps its mode.
TEST_F(FsTest, HiddenAndSystemFilesCanBeRewrittenAndKeepTheirAttributes) {
    const DWORD kinds[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
    int i = 0;
    for (DWORD kind : kinds) {
        const std::string name = "attr" + std::to_string(i++) + ".cfg";
        const std::string path = join(dir, name);
        write(name, "old contents");
        ASSERT_TRUE(SetFileAttributesW(win::toWide(path)->c_str(), kind));
        auto st = fs::writeFile(path, "new");
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(read(name), "new");
        auto f = fs::open(path, fs::OpenMode::ReadWriteTrunc);
        ASSERT_TRUE(f) << f.error().message;
        ASSERT_TRUE((*f)->write("again", 5));
        ASSERT_TRUE((*f)->close());
        EXPECT_EQ(read(name), "again");
        DWORD a = GetFileAttributesW(win::toWide(path)->c_str());
        EXPECT_EQ(a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), kind) << name;
    }
}
#endif

// Paths far past MAX_PATH (260) work for every operation.
TEST_F(FsTest, PathsLongerThanMaxPathWork) {
    std::string deep = dir;
    std::string rel;
    for (int i = 0; i < 12; ++i) {
        const std::string part = "длинная папка " + std::to_string(i) + " abcdefghij";
        deep = join(deep, part);
        rel = rel.empty() ? part : join(rel, part);
    }
    ASSERT_GT(deep.size(), 400u);
    auto made = fs::makeDirs(deep);
    ASSERT_TRUE(made) << made.error().message;
    const std::string file = join(deep, "file.txt");
    auto st = fs::writeFile(file, "deep");
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(fs::readFile(file).value_or(""), "deep");
    auto info = fs::stat(file);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->size, 4);
    EXPECT_TRUE(fs::lstat(deep).value_or(fs::FileInfo{}).isDir);
    auto appended = fs::open(file, fs::OpenMode::Append);
    ASSERT_TRUE(appended) << appended.error().message;
    ASSERT_TRUE((*appended)->write("er", 2));
    ASSERT_TRUE((*appended)->close());
    EXPECT_EQ(read(join(rel, "file.txt")), "deeper");
    ASSERT_TRUE(fs::rename(file, join(deep, "renamed.txt")));
    ASSERT_TRUE(fs::writeFile(join(deep, "second.txt"), "2"));
    ASSERT_TRUE(fs::replaceFile(join(deep, "second.txt"), join(deep, "renamed.txt")));
    auto list = fs::listDir(deep);
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "renamed.txt");
    EXPECT_TRUE(fs::removeFile(join(deep, "renamed.txt")));
    EXPECT_TRUE(fs::isNotFound(join(deep, "renamed.txt")));
    write(join(rel, "left.txt"), "x", 0444);
    auto abs = fs::absolute(join(deep, join("..", "x")));
    ASSERT_TRUE(abs) << abs.error().message;
    EXPECT_EQ(abs->rfind(dir, 0), 0u) << *abs;  // the plain form, no "\\?\"
    auto removed = fs::removeAll(join(dir, "длинная папка 0 abcdefghij"));
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_TRUE(fs::isNotFound(join(dir, "длинная папка 0 abcdefghij")));
}

}  // namespace
