// SPDX-License-Identifier: MIT
#include "platform/spool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The storage of forgotten bytes is given back in steps of at least this much (and whole pages),
// or at once when everything kept is forgotten.
constexpr std::uint64_t give_back_step = 256 * 1024;
constexpr std::uint64_t page = 4096;

class FdSpool final : public ByteSpool {
public:
    explicit FdSpool(int fd) : fd_(fd) {}
    ~FdSpool() override { ::close(fd_); }
    FdSpool(const FdSpool&) = delete;
    FdSpool& operator=(const FdSpool&) = delete;

    bool append(std::string_view bytes) override {
        // Where storage cannot be given back as it is drawn, the file itself is what is bounded.
        if (!punches_ && end_ + bytes.size() - given_back_ > 2 * spool_bound) return false;
        std::uint64_t at = end_;
        while (!bytes.empty()) {
            const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // ENOSPC and the like: the end stays where it was
            bytes.remove_prefix(static_cast<std::size_t>(n));
            at += static_cast<std::uint64_t>(n);
        }
        end_ = at;
        return true;
    }

    std::size_t read(std::uint64_t offset, std::span<char> out) override {
        std::size_t got = 0;
        while (got < out.size() && offset + got < end_) {
            const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    void forget(std::uint64_t offset) override {
        const std::uint64_t to = offset >= end_ ? end_ : offset / page * page;
        if (to < end_ && to < given_back_ + give_back_step) return;
        give_back(to);
    }

    void reset() override {
        if (end_ == 0) return;
        if (::ftruncate(fd_, 0) == 0) {
            end_ = given_back_ = 0;
            return;
        }
        // Cannot be emptied: offsets go on from where they are, the storage given back as it can.
        give_back(end_);
    }

    std::uint64_t bound() const override { return spool_bound; }

private:
    void give_back(std::uint64_t to) {
        if (!punches_ || to <= given_back_) return;
        if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(given_back_),
                        static_cast<off_t>(to - given_back_)) != 0) {
            punches_ = false;
            return;
        }
        given_back_ = to;
    }

    int fd_;
    std::uint64_t end_ = 0;         // the offset after the last byte kept
    std::uint64_t given_back_ = 0;  // the storage before this offset is given back
    bool punches_ = true;           // the file system gives back storage in the middle of a file
};

}  // namespace

std::unique_ptr<ByteSpool> spool_on_fd(int fd) { return std::make_unique<FdSpool>(fd); }

namespace {

// Never one of the standard descriptors (one that was closed at start): those stay free for
// whoever reopens them.
int above_standard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

}  // namespace

std::unique_ptr<ByteSpool> spool_open(const std::string& tmp_dir, std::string& why) {
    int fd = above_standard(::memfd_create("adshow-spool", MFD_CLOEXEC));
    if (fd >= 0) return spool_on_fd(fd);
    const int memfd_error = errno;
    fd = above_standard(::open(tmp_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd >= 0) return spool_on_fd(fd);
    why = std::string("memfd_create: ") + std::strerror(memfd_error) + "; O_TMPFILE in " + tmp_dir + ": " +
          std::strerror(errno);
    return nullptr;
}
