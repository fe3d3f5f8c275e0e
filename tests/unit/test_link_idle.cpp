// SPDX-License-Identifier: MIT
// The idle wait that every Pollable shares.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

struct Probe : Pollable {
    int fd = -1;
    short events = POLLIN;
    std::vector<std::string>* log = nullptr;
    std::string_view name;
    short last_revents = 0;
    Pollable* drop_on_ready = nullptr;  // unregistered from inside on_ready

    int poll_fd() const override { return fd; }
    short poll_events() const override { return events; }
    void on_ready(short revents) override {
        last_revents = revents;
        log->push_back(std::string(name) + ".ready");
        if (drop_on_ready) idle_unregister(drop_on_ready);
    }
    void before_wait() override { log->push_back(std::string(name) + ".before"); }
    bool caller = false;
    bool feeds_caller() const override { return caller; }
};

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) == 0) {
            r = p[0];
            w = p[1];
        }
    }
    ~Pipe() {
        ::close(r);
        ::close(w);
    }
};

using Clock = std::chrono::steady_clock;

TEST(IdleWait, PreparesEveryoneThenDispatchesOnlyTheReady) {
    std::vector<std::string> log;
    Pipe a, b;
    Probe pa, pb, none;
    pa.fd = a.r, pa.log = &log, pa.name = "a";
    pb.fd = b.r, pb.log = &log, pb.name = "b";
    none.fd = -1, none.log = &log, none.name = "none";  // nothing to poll, still prepared
    idle_register(&pa);
    idle_register(&pb);
    idle_register(&pb);  // twice is once
    idle_register(&none);

    ASSERT_EQ(::write(b.w, "x", 1), 1);
    idle_wait(1000);
    EXPECT_EQ(log, (std::vector<std::string>{"a.before", "b.before", "none.before", "b.ready"}));
    EXPECT_TRUE(pb.last_revents & POLLIN);

    idle_unregister(&pa);
    idle_unregister(&pb);
    idle_unregister(&none);
    log.clear();
    idle_wait(0);
    EXPECT_TRUE(log.empty());
}

// The sysop's screen registers before the link; a key's echo still goes out before it paints.
TEST(IdleWait, WhatFeedsTheCallerIsPreparedFirst) {
    std::vector<std::string> log;
    Probe sysop, screen, link;
    sysop.fd = screen.fd = link.fd = -1;
    sysop.log = screen.log = link.log = &log;
    sysop.name = "sysop", screen.name = "screen", link.name = "link";
    screen.caller = link.caller = true;
    idle_register(&sysop);
    idle_register(&screen);
    idle_register(&link);
    idle_wait(0);
    EXPECT_EQ(log, (std::vector<std::string>{"screen.before", "link.before", "sysop.before"}));
    idle_unregister(&sysop);
    idle_unregister(&screen);
    idle_unregister(&link);
}

TEST(IdleWait, WaitsTheTimeoutWhenNothingComes) {
    std::vector<std::string> log;
    Pipe a;
    Probe p;
    p.fd = a.r, p.log = &log, p.name = "a";
    idle_register(&p);
    const auto t0 = Clock::now();
    idle_wait(60);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(55));
    EXPECT_EQ(log, (std::vector<std::string>{"a.before"}));
    idle_unregister(&p);
}

TEST(IdleWait, UnregisterDuringDispatchIsSafe) {
    std::vector<std::string> log;
    Pipe a, b;
    Probe pa, pb;
    pa.fd = a.r, pa.log = &log, pa.name = "a", pa.drop_on_ready = &pb;
    pb.fd = b.r, pb.log = &log, pb.name = "b";
    idle_register(&pa);
    idle_register(&pb);
    ASSERT_EQ(::write(a.w, "x", 1), 1);
    ASSERT_EQ(::write(b.w, "x", 1), 1);
    idle_wait(1000);
    EXPECT_EQ(log, (std::vector<std::string>{"a.before", "b.before", "a.ready"})) << "b was gone before its turn";
    idle_unregister(&pa);
}

void on_usr1(int) {}

TEST(IdleWait, ASignalEndsTheWaitEarly) {
    struct sigaction sa {}, old {};
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);
    std::vector<std::string> log;
    Pipe a;
    Probe p;
    p.fd = a.r, p.log = &log, p.name = "a";
    idle_register(&p);

    const pthread_t self = pthread_self();
    std::thread t([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(self, SIGUSR1);
    });
    const auto t0 = Clock::now();
    idle_wait(10'000);
    const auto waited = Clock::now() - t0;
    t.join();
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(log, (std::vector<std::string>{"a.before"}));
    idle_unregister(&p);
    sigaction(SIGUSR1, &old, nullptr);
}


// Counts the waits it is prepared for; names no moment and has nothing to read.
struct Quiet : Pollable {
    int waits = 0;
    int poll_fd() const override { return -1; }
    short poll_events() const override { return 0; }
    void on_ready(short) override {}
    void before_wait() override { ++waits; }
};

TEST(IdleWait, NothingDueMeansOneWaitWithNoTickInIt) {
    idle_wait(0);  // a wake left by an earlier test
    Quiet q;
    idle_register(&q);
    const auto t0 = Clock::now();
    idle_wait_until(monotonic_ms() + 1500);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1450));
    EXPECT_EQ(q.waits, 1) << "the wait woke up before its moment";
    idle_unregister(&q);
}

TEST(IdleWait, AWakeFromASignalHandlerEndsTheWaitEvenWhenItCameBeforeIt) {
    idle_wait(0);
    // The handler ran after the door last looked at its flags, before it blocked.
    idle_wake_from_signal();
    idle_wake_from_signal();  // two signals are one wake
    auto t0 = Clock::now();
    idle_wait(10'000);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    // Taken: the next wait blocks as usual.
    t0 = Clock::now();
    idle_wait(100);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(95));

    // From a real handler, in the middle of a wait.
    struct sigaction sa {}, old {};
    sa.sa_handler = [](int) { idle_wake_from_signal(); };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // poll() is never restarted; the wake is what ends it for sure
    sigaction(SIGUSR2, &sa, &old);
    const pthread_t self = pthread_self();
    std::thread t([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(self, SIGUSR2);
    });
    t0 = Clock::now();
    idle_wait(10'000);
    const auto waited = Clock::now() - t0;
    t.join();
    idle_wait(0);
    EXPECT_LT(waited, std::chrono::seconds(5));
    sigaction(SIGUSR2, &old, nullptr);
}

// Keys can come while the wait prepares: a monitor served in before_wait, a lone ESC that timed
// out there. They end the wait as keys that come during it do.
struct KeyWhilePreparing : Quiet {
    void before_wait() override {
        Quiet::before_wait();
        if (waits == 1) local_keys_push_extended(46);  // ALT-C
    }
};

TEST(IdleWait, AKeyQueuedWhileTheWaitPreparesEndsItAtOnce) {
    idle_wait(0);
    local_keys_clear();
    KeyWhilePreparing k;
    idle_register(&k);
    auto t0 = Clock::now();
    idle_wait(10'000);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(local_keys_waiting());
    // Keys already waiting when it began are the waiter's own business: it blocks.
    t0 = Clock::now();
    idle_wait(100);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(95));
    idle_unregister(&k);
    local_keys_clear();
}

}  // namespace
