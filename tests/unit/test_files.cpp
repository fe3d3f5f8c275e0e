// SPDX-License-Identifier: MIT
// The platform's file queries (stat, opendir, getcwd) answer as the standard library's do, over a
// folder holding every kind of name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door/folder.h"
#include "platform/platform.h"
#include "support/fakes.h"

namespace {

using namespace std::string_literals;

// Puts the same paths to two implementations of the file queries, the platform's and the standard
// library's, and expects equal answers. The struct holds a reference to each, so a test reaches
// both through one object. Literal expectations stand beside the comparisons, since two
// implementations could agree on a wrong answer. The relative names count on TempDir making its
// folder the working directory, so it has to be constructed before they are used.
struct Both {
    FileQueries& linux = *linux_file_queries();
    FileQueries& standard = standard_file_queries();
};

// Folders are read in no fixed order, so lists are compared sorted.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(FileQueries, KindsAndNamesAsTheStandardLibrarySays) {
    TempDir dir;
    Both q;
    dir.write("ad.ans", "x");
    ASSERT_EQ(::mkdir("sub", 0700), 0);
    dir.write("sub/inner", "y");
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    ASSERT_EQ(::symlink("sub", "to_sub"), 0);
    ASSERT_EQ(::symlink("ad.ans", "to_file"), 0);
    // The target does not exist and kind follows links, so this name counts as missing although
    // names lists it.
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
    const struct {
        std::string path;
        FileKind kind;
    } cases[] = {
        {"ad.ans", FileKind::regular},        {"sub", FileKind::directory},
        {"sub/", FileKind::directory},        {"./sub/../ad.ans", FileKind::regular},
        {dir.path + "/sub/inner", FileKind::regular}, {"pipe", FileKind::other},
        {"/dev/null", FileKind::other},       {"to_sub", FileKind::directory},
        {"to_file", FileKind::regular},       {"dangling", FileKind::missing},
        {"absent", FileKind::missing},        {"ad.ans/x", FileKind::missing},
        {"", FileKind::missing},              {"/", FileKind::directory},
        // A NUL would have the system look at "ad.ans".
        {"ad.ans\0x"s, FileKind::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(q.linux.kind(c.path), c.kind);
        EXPECT_EQ(q.standard.kind(c.path), c.kind);
    }

    for (const std::string& d : {"."s, "sub"s, "to_sub"s, dir.path}) {
        SCOPED_TRACE(d);
        // names has to replace the list, not add to it: a surviving "stale" would make a differ
        // from b, which starts empty.
        std::vector<std::string> a{"stale"}, b;
        EXPECT_TRUE(q.linux.names(d, a));
        EXPECT_TRUE(q.standard.names(d, b));
        EXPECT_EQ(sorted(a), sorted(b));
    }
    EXPECT_EQ(sorted([&] { std::vector<std::string> v; q.linux.names(".", v); return v; }()),
              (std::vector<std::string>{"ad.ans", "dangling", "pipe", "sub", "to_file", "to_sub"}));
    // A name cut at its NUL would find the real folder sub and succeed. A failed query still
    // empties the list.
    for (const std::string& d : {"absent"s, "ad.ans"s, ""s, "sub\0x"s}) {
        SCOPED_TRACE(d);
        std::vector<std::string> a{"stale"}, b;
        EXPECT_FALSE(q.linux.names(d, a));
        EXPECT_FALSE(q.standard.names(d, b));
        EXPECT_TRUE(a.empty());
    }
}

TEST(FileQueries, AbsolutePathsAsTheStandardLibraryMakesThem) {
    TempDir dir;
    Both q;
    // No folder a or b exists here, so the dots are resolved from the text alone.
    const std::string paths[] = {
        "DOOR.SYS", "./DOOR.SYS", "a/../DOOR.SYS", "a/b/..", "a/b/../", "a/./", "a/.", "a/..", ".", "..", "./",
        "../x", "../../../../../../../../..", "../../../../../../../../../x/", "a//b///c", "", "/", "//a", "///a",
        "/a//b///c", "/a/b/../../..", "/a/.", "/a/..", "/a/../", "/a/b/", "/.../x", "/..a/.b./", "/a/b/../c/./d/",
        "/a/./../b", "/../a", "x\0y/../z"s, "/a b/\xff\xfe/..",
    };
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        EXPECT_EQ(q.linux.absolute(p), q.standard.absolute(p));
    }
    EXPECT_EQ(q.linux.absolute("a/../DOOR.SYS"), dir.path + "/DOOR.SYS");
    // Slashes alone, which libstdc++ leaves as they are, are the root.
    EXPECT_EQ(q.linux.absolute("//"), "/");
    EXPECT_EQ(q.linux.absolute("///"), "/");

    // A working directory that is gone: the path stays as it was given.
    ASSERT_EQ(::mkdir("gone", 0700), 0);
    // Entering the folder before removing it leaves the process in a directory without a path, so
    // getcwd fails; rmdir then needs the full path.
    ASSERT_EQ(::chdir("gone"), 0);
    ASSERT_EQ(::rmdir((dir.path + "/gone").c_str()), 0);
    for (const std::string& p : {"DOOR.SYS"s, "a/../b"s}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(q.linux.absolute(p), p);
        EXPECT_EQ(q.standard.absolute(p), p);
    }
    // A rooted path needs no working directory, so it is still resolved.
    EXPECT_EQ(q.linux.absolute("/x/../y"), "/y");
}
