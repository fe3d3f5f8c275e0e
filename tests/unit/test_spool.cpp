// SPDX-License-Identifier: MIT
// The platform's spool on a real memory file, an unnamed file and a device that is always full.
#include "platform/spool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string read_back(ByteSpool& spool, std::uint64_t at, std::size_t n) {
    std::string out(n, '\0');
    out.resize(spool.read(at, {out.data(), out.size()}));
    return out;
}

// The storage the file holds, in bytes.
std::uint64_t stored(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

std::string pattern(std::size_t n, std::size_t seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
    return s;
}

TEST(Spool, KeepsReadsForgetsAndStartsAgain) {
    const struct {
        const char* name;
        int (*open)();
    } kinds[] = {
        {"memfd", [] { return ::memfd_create("test-spool", MFD_CLOEXEC); }},
        {"tmpfile", [] {
             return ::open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
         }},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const int fd = k.open();
        if (fd < 0) {
            ADD_FAILURE() << "cannot open: " << std::strerror(errno);
            continue;
        }
        const auto spool = spool_on_fd(::dup(fd));
        EXPECT_EQ(spool->bound(), spool_bound);
        // Appends of odd sizes, read back across their edges.
        std::string all;
        for (std::size_t i = 0; i < 40; ++i) {
            const std::string piece = pattern(1000 + i * 997, i);
            ASSERT_TRUE(spool->append(piece));
            all += piece;
        }
        EXPECT_EQ(read_back(*spool, 0, all.size()), all);
        EXPECT_EQ(read_back(*spool, 12345, 50000), all.substr(12345, 50000));
        EXPECT_EQ(read_back(*spool, all.size() - 10, 100), all.substr(all.size() - 10)) << "short at the end";
        EXPECT_EQ(read_back(*spool, all.size(), 100), "");

        // Forgetting keeps what comes after, and gives the storage back.
        const std::uint64_t full = stored(fd);
        spool->forget(all.size() / 2 + 7);
        EXPECT_EQ(read_back(*spool, all.size() / 2 + 7, 1000), all.substr(all.size() / 2 + 7, 1000));
        EXPECT_LT(stored(fd), full);
        spool->forget(all.size());
        EXPECT_LT(stored(fd), 8192u);

        // Offsets go on after a forget, and start from 0 after a reset.
        ASSERT_TRUE(spool->append("tail"));
        EXPECT_EQ(read_back(*spool, all.size(), 4), "tail");
        spool->reset();
        EXPECT_EQ(read_back(*spool, 0, 4), "");
        ASSERT_TRUE(spool->append("again"));
        EXPECT_EQ(read_back(*spool, 0, 10), "again");
        ::close(fd);
    }
}

TEST(Spool, NoRoomIsSaidAndKeepsWhatCameBefore) {
    // /dev/full refuses every write with ENOSPC.
    const int fd = ::open("/dev/full", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto spool = spool_on_fd(fd);
    EXPECT_FALSE(spool->append("x"));
    EXPECT_EQ(read_back(*spool, 0, 1), "");
}

TEST(Spool, OpensOutsideTheStandardDescriptors) {
    std::string why;
    const auto spool = spool_open(std::filesystem::temp_directory_path().string(), why);
    ASSERT_TRUE(spool) << why;
    ASSERT_TRUE(spool->append("bytes"));
    EXPECT_EQ(read_back(*spool, 1, 3), "yte");
}

}  // namespace
