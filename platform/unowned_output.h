// SPDX-License-Identifier: MIT
// Writing to a descriptor the door shares with others and does not own (standard error, a log
// pipe): whatever its blocking mode, nobody reading it can hold the door for long.
#pragma once

#include <string_view>

// Same open file (device, inode and, for devices, the device number) behind both descriptors.
bool fd_same_file(int a, int b);
// A descriptor the door opens for itself never takes the place of a closed standard input,
// output or error: moved above them (close-on-exec kept). -1 stays -1.
int fd_above_standard(int fd);

class UnownedOutput {
public:
    // The whole wait a write may spend on a descriptor that takes nothing. After one write ran
    // out of it, later ones do not wait at all: an end writes several lines and must not add up.
    static constexpr int max_wait_ms = 300;

    explicit UnownedOutput(int fd) : fd_(fd) {}
    ~UnownedOutput();
    UnownedOutput(const UnownedOutput&) = delete;
    UnownedOutput& operator=(const UnownedOutput&) = delete;

    // Writes all of `data` (one write when the descriptor takes it); false when some was lost.
    bool write_all(std::string_view data);
    // A wait ran out: the reader is gone or stopped.
    bool stuck() const { return stuck_; }
    // The reader is known to take nothing (it is a terminal that stopped): no write waits.
    void give_up() { stuck_ = true; }
    int fd() const { return fd_; }

private:
    enum class Way { unresolved, plain, send, own, toggle };
    void resolve();
    long write_once(const char* p, std::size_t n);

    int fd_;
    int own_fd_ = -1;  // the same file opened again, non-blocking, as a description of our own
    Way way_ = Way::unresolved;
    bool stuck_ = false;
};
