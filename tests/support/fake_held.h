// SPDX-License-Identifier: MIT
// A display file held as the kernel holds a leased one, and a link that sends runs of it from the
// file itself when it sends them (so that a run sent from a changed file shows in its stream).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "door/held_file.h"
#include "door/local_screen.h"
#include "support/fakes.h"

// The file's bytes ("its inode") and its hold. A writer that comes while it is held waits: the
// hold reads as broken, and the change lands once the door lets go.
struct FakeHeld {
    static constexpr int handle = 77;
    bool refuse = false;  // no hold to be had (the file is open for writing elsewhere, not ours)
    std::string bytes;
    bool open = false, held = false;
    std::function<void(std::string&)> waiting;  // a writer's change, waiting for the hold to go
    int holds = 0, let_goes = 0;
    int read_error = 0;  // reads fail with it (errno value) when set

    // Someone writes the file: at once when it is not held, when the door lets go when it is.
    void write(std::function<void(std::string&)> change) {
        if (held) waiting = std::move(change);
        else change(bytes);
    }
    void let_go() {
        if (!held) return;
        held = false;
        ++let_goes;
        if (waiting) std::exchange(waiting, nullptr)(bytes);
    }
};

inline FakeHeld fake_held;
inline int fake_held_opened = 0;  // files opened so far: only the last one is fake_held

struct FakeHeldFile final : HeldFile {
    const int number = ++fake_held_opened;
    ~FakeHeldFile() override {
        if (number != fake_held_opened) return;  // one a halted test left behind
        fake_held.let_go();
        fake_held.open = false;
    }
    long read_at(std::uint64_t offset, std::span<char> out, int& error) override {
        EXPECT_TRUE(fake_held.open) << "a closed file read";
        if (fake_held.read_error) {
            error = fake_held.read_error;
            return -1;
        }
        if (offset >= fake_held.bytes.size()) return 0;
        const std::size_t n = std::min<std::size_t>(out.size(), fake_held.bytes.size() - offset);
        std::memcpy(out.data(), fake_held.bytes.data() + offset, n);
        return static_cast<long>(n);
    }
    bool intact() override { return number == fake_held_opened && fake_held.held && !fake_held.waiting; }
    void let_go() override {
        if (number == fake_held_opened) fake_held.let_go();
    }
    int handle() const override { return FakeHeld::handle; }
};

// door_platform.hold_file: the file on disk is opened (its bytes read in), then held.
inline std::unique_ptr<HeldFile> fake_hold_file(const std::string& path) {
    if (fake_held.refuse) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    EXPECT_FALSE(fake_held.open) << "a held file left open";
    fake_held.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fake_held.open = fake_held.held = true;
    fake_held.waiting = nullptr;
    ++fake_held.holds;
    return std::make_unique<FakeHeldFile>();
}

// Takes at most `room` bytes a call (0 to 2 * room when `vary` is set), runs of the held file read
// from it as they go. `change` runs once, when `change_after` bytes have gone out.
struct FileFossil : RecordingFossil {
    std::size_t room = 1 << 30;
    std::minstd_rand* vary = nullptr;
    FakeClock* clock = nullptr;
    std::uint64_t wait_ms = 0;  // what a send that waits costs
    std::uint64_t from_file = 0, runs_while_broken = 0;
    std::size_t change_after = 100 * 1000;
    std::function<void()> change;

    bool takes_file_runs(std::int16_t) override { return true; }
    std::size_t take(std::size_t n) {
        if (change && sent.size() >= change_after) std::exchange(change, nullptr)();
        return std::min(n, vary ? (*vary)() % (2 * room + 1) : room);
    }
    FileSent transmit_file_some(std::int16_t port, const FileRun& run) override {
        EXPECT_EQ(run.fd, FakeHeld::handle);
        if (!fake_held.held || fake_held.waiting) ++runs_while_broken;
        FileSent r;
        const std::uint64_t end = std::min<std::uint64_t>(run.to, fake_held.bytes.size());
        r.taken = run.from < end ? take(static_cast<std::size_t>(end - run.from)) : 0;
        r.ended = run.from + r.taken >= end && end < run.to;
        for (std::uint64_t i = 0; i < r.taken; ++i) transmit(port, static_cast<std::uint8_t>(fake_held.bytes[run.from + i]));
        from_file += r.taken;
        return r;
    }
    std::size_t transmit_some(std::int16_t port, const std::uint8_t* p, std::size_t n) override {
        const std::size_t taken = take(n);
        for (std::size_t i = 0; i < taken; ++i) transmit(port, p[i]);
        return taken;
    }
    void transmit_run(std::int16_t port, const std::uint8_t* p, std::size_t n) override {
        if (clock) clock->mono += wait_ms;
        RecordingFossil::transmit_run(port, p, n);
    }
};
