// The tree walk on a real folder tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/walk.h"
#include "core/paths/paths.h"
#include "tests/support/testutil/testutil.h"

namespace {

using namespace nolt;
using testutil::TempDir;
using testutil::writeFile;

// root/{B.txt, a.txt, b/{c.txt, d/{e.txt}}, z/{y.txt}}
void makeTree(const TempDir& dir) {
    // The helper gets no folders made for it beforehand, so it has to create b, b/d and z itself.
    // Only a.txt holds two bytes, which the size check in the first test relies on.
    writeFile(dir / "B.txt", "1");
    writeFile(dir / "a.txt", "22");
    writeFile(paths::join(dir.path(), "b", "c.txt"), "3");
    writeFile(paths::join(dir.path(), "b", "d", "e.txt"), "4");
    writeFile(paths::join(dir.path(), "z", "y.txt"), "5");
}

// Visited paths relative to the root, with "/" for readability.
std::string relName(const TempDir& dir, const std::string& path) {
    // A path that cannot be made relative keeps its full form behind a "?", so it matches no
    // expected name and shows up in the failed comparison.
    auto r = paths::rel(dir.path(), path);
    std::string s = r ? *r : "?" + path;
    for (char& c : s) {
        if (c == '\\') c = '/';
    }
    return s;
}

TEST(WalkTree, DepthFirstInByteOrder) {
    TempDir dir;
    makeTree(dir);
    std::vector<std::string> seen;
    auto r = walkTree(dir.path(), [&](const std::string& path, const Result<fs::FileInfo>& info) {
        EXPECT_TRUE(info) << path;
        std::string name = relName(dir, path);
        // The root's own relative name is ".", so with the slash it is listed as "./".
        if (info && info->isDir) name += "/";
        if (info && !info->isDir && name == "a.txt") {
            EXPECT_EQ(info->size, 2);
        }
        seen.push_back(name);
        return WalkStep::next();
    });
    ASSERT_TRUE(r);
    // A folder comes before its entries, and siblings sort by byte value: "B" (0x42) precedes "a"
    // (0x61), where an order ignoring case would put a.txt first.
    const std::vector<std::string> want = {"./",  "B.txt", "a.txt",     "b/",  "b/c.txt",
                                           "b/d/", "b/d/e.txt", "z/", "z/y.txt"};
    EXPECT_EQ(seen, want);
}

TEST(WalkTree, SkipAndStop) {
    TempDir dir;
    makeTree(dir);
    std::vector<std::string> seen;
    // Skipping a folder leaves out its entries; skipping at a file leaves out
    // the rest of that file's folder.
    auto r = walkTree(dir.path(), [&](const std::string& path, const Result<fs::FileInfo>&) {
        std::string name = relName(dir, path);
        seen.push_back(name);
        // B.txt is the first entry of the root, so skipping there drops a.txt, b and z, and the
        // walk still ends in success after two visits.
        if (name == "b/d" || name == "B.txt") return WalkStep::skipDir();
        return WalkStep::next();
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(seen, (std::vector<std::string>{".", "B.txt"}));

    seen.clear();
    r = walkTree(dir.path(), [&](const std::string& path, const Result<fs::FileInfo>&) {
        std::string name = relName(dir, path);
        seen.push_back(name);
        // b/d itself has been recorded already; only b/d/e.txt is left out, and the walk goes on
        // with z.
        if (name == "b/d") return WalkStep::skipDir();
        // The error given to stop() becomes the result of the whole walk. The name was pushed
        // before, so z/y.txt is still in the list.
        if (name == "z/y.txt") return WalkStep::stop(Error{"enough"});
        return WalkStep::next();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "enough");
    EXPECT_EQ(seen, (std::vector<std::string>{".", "B.txt", "a.txt", "b", "b/c.txt", "b/d", "z", "z/y.txt"}));

    seen.clear();
    r = walkTree(dir.path(), [&](const std::string& path, const Result<fs::FileInfo>&) {
        seen.push_back(relName(dir, path));
        // Unlike stop() with an error, stopHere() ends the walk early and leaves the result a
        // success.
        return seen.back() == "a.txt" ? WalkStep::stopHere() : WalkStep::next();
    });
    EXPECT_TRUE(r);
    EXPECT_EQ(seen, (std::vector<std::string>{".", "B.txt", "a.txt"}));
}

TEST(WalkTree, MissingRootGoesToTheVisitor) {
    TempDir dir;
    int calls = 0;
    // A root that cannot be examined is reported as a failed info in a single call, and the
    // visitor decides the outcome: handing the error to stop() makes the walk fail.
    auto r = walkTree(dir / "missing", [&](const std::string&, const Result<fs::FileInfo>& info) {
        ++calls;
        EXPECT_FALSE(info);
        return info ? WalkStep::next() : WalkStep::stop(info.error());
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(r);
}

}  // namespace

#ifndef _WIN32
#include <unistd.h>

namespace {

TEST(WalkTree, LinksAreNotFollowed) {
    nolt::testutil::TempDir dir;
    makeTree(dir);
    // The link points at a folder with entries, so a walk that followed it would have something to
    // list below it.
    ASSERT_EQ(::symlink((dir / "b").c_str(), (dir / "link").c_str()), 0);
    std::vector<std::string> seen;
    bool linkSeenAsLink = false;
    auto r = nolt::walkTree(dir.path(), [&](const std::string& path, const nolt::Result<nolt::fs::FileInfo>& info) {
        seen.push_back(relName(dir, path));
        // info is tested first because a failed result has no value to read isLink from.
        if (seen.back() == "link") linkSeenAsLink = info && info->isLink;
        return nolt::WalkStep::next();
    });
    ASSERT_TRUE(r);
    EXPECT_TRUE(linkSeenAsLink);
    // Following the link would list b's files again as link/c.txt and so on. The link's own entry
    // is "link", without a slash, and passes.
    for (const auto& s : seen) EXPECT_FALSE(s.starts_with("link/")) << s;
}

}  // namespace
#endif
