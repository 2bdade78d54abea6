// Replacing a file whole through a symbolic link: the link stays and its final target gets the bytes; a target
// that is not a regular file is never replaced.

#include "runtime/storage/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Net::Helper::WriteFileAtomically;

// Gives each test two sibling folders. With links in one and targets in the other, a relative
// target is found only if it is resolved from the link's own folder.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A local array and not a pointer to the literal, because mkdtemp writes the final name
        // into it.
        char name[] = "/tmp/tarnwell-atomic-file-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
        fs::create_directories(folder_ / "a");
        fs::create_directories(folder_ / "b");
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed cleanup without throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next step.
    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Counts direct entries, links included, so a forgotten temporary file raises the number.
    static long Count(const fs::path& folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    }

    fs::path folder_;
};

TEST_F(AtomicFileTest, ALinkStaysALinkAndItsFinalTargetIsReplaced) {
    // a/settings -> ../b/middle -> real (relative to b), and an absolute link beside it.
    Write(folder_ / "b" / "real", "old");
    fs::create_symlink("real", folder_ / "b" / "middle");
    fs::create_symlink("../b/middle", folder_ / "a" / "settings");
    fs::create_symlink(folder_ / "b" / "real", folder_ / "a" / "absolute");

    ASSERT_EQ(WriteFileAtomically((folder_ / "a" / "settings").string(), "new", 0640), 0);
    // read_symlink gives the text stored in the link, which must be unchanged at both steps of the
    // chain.
    EXPECT_EQ(fs::read_symlink(folder_ / "a" / "settings"), "../b/middle");
    EXPECT_EQ(fs::read_symlink(folder_ / "b" / "middle"), "real");
    EXPECT_EQ(Read(folder_ / "b" / "real"), "new");
    // The permissions must match the 0640 passed in, whatever the replaced file had.
    EXPECT_EQ(fs::status(folder_ / "b" / "real").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    ASSERT_EQ(WriteFileAtomically((folder_ / "a" / "absolute").string(), "newer", 0644), 0);
    EXPECT_TRUE(fs::is_symlink(folder_ / "a" / "absolute"));
    EXPECT_EQ(Read(folder_ / "b" / "real"), "newer");
    EXPECT_EQ(Count(folder_ / "a"), 2);  // no temporary file left
    EXPECT_EQ(Count(folder_ / "b"), 2);
}

TEST_F(AtomicFileTest, ALinkWithoutATargetGetsItsTargetCreated) {
    // The target does not exist yet, but its folder does. The path is taken from the link's
    // folder, so a/../b/new is created.
    fs::create_symlink("../b/new", folder_ / "a" / "settings");
    ASSERT_EQ(WriteFileAtomically((folder_ / "a" / "settings").string(), "made", 0644), 0);
    EXPECT_TRUE(fs::is_symlink(folder_ / "a" / "settings"));
    EXPECT_EQ(Read(folder_ / "b" / "new"), "made");
}

TEST_F(AtomicFileTest, WhatIsNotARegularFileIsNeverReplaced) {
    fs::path fifo = folder_ / "b" / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink(fifo, folder_ / "a" / "to-fifo");
    // A link to itself, which can never be resolved to a target.
    fs::create_symlink("loop", folder_ / "a" / "loop");
    // The inner folder makes this one non-empty and shows later that its content was left alone.
    fs::create_directories(folder_ / "a" / "folder" / "kept");

    // Failures come back as errno values, and each kind of obstacle has its own.
    EXPECT_EQ(WriteFileAtomically(fifo.string(), "x", 0644), EINVAL);
    EXPECT_EQ(WriteFileAtomically((folder_ / "a" / "to-fifo").string(), "x", 0644), EINVAL);
    EXPECT_EQ(WriteFileAtomically((folder_ / "a" / "loop").string(), "x", 0644), ELOOP);
    EXPECT_EQ(WriteFileAtomically((folder_ / "a" / "folder").string(), "x", 0644), EISDIR);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(folder_ / "a" / "to-fifo"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "a" / "loop"));
    EXPECT_TRUE(fs::is_directory(folder_ / "a" / "folder" / "kept"));
    // Links to-fifo and loop plus the folder make three here, and the fifo alone makes one in b,
    // so no refused call left a temporary file.
    EXPECT_EQ(Count(folder_ / "a"), 3);
    EXPECT_EQ(Count(folder_ / "b"), 1);
}

}  // namespace
