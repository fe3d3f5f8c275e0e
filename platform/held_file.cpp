// SPDX-License-Identifier: MIT
// Display files held by a read lease while they are shown (door/held_file.h).
#include "platform/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/link.h"

namespace {

class LeasedFile final : public HeldFile {
public:
    explicit LeasedFile(int fd) : fd_(fd), breaks_seen_(file_hold_breaks) {}
    ~LeasedFile() override {
        let_go();
        ::close(fd_);
    }
    LeasedFile(const LeasedFile&) = delete;
    LeasedFile& operator=(const LeasedFile&) = delete;

    long read_at(std::uint64_t offset, std::span<char> out, int& error) override {
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = errno;
                return -1;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return static_cast<long>(got);
    }

    // The kernel's word comes as a signal before any writer can go on: with none since the lease
    // was last found whole, no system call is needed to know it still is.
    bool intact() override {
        if (!held_) return false;
        const std::sig_atomic_t breaks = file_hold_breaks;
        if (breaks == breaks_seen_) return true;
        if (!file_hold_intact(fd_)) return false;
        breaks_seen_ = breaks;  // the word was for another file, or the door let that one go
        return true;
    }

    void let_go() override {
        if (!held_) return;
        held_ = false;
        file_hold_release(fd_);
    }

    int handle() const override { return fd_; }

private:
    int fd_;
    std::sig_atomic_t breaks_seen_;
    bool held_ = true;
};

}  // namespace

std::unique_ptr<HeldFile> held_file_open(const std::string& path) {
    // Not blocking: a FIFO's open would otherwise wait for its writer before it is found no file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file_hold(fd)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<LeasedFile>(fd);
}
