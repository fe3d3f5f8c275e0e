// SPDX-License-Identifier: MIT
// The drop-file readers, and the local login's line input, over arbitrary bytes.
// The input is written as DOOR.SYS, DORINFO1.DEF and DOOR32.SYS in a private directory and read
// through the dispatch; the same bytes are typed at the login prompt.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/ansi.h"
#include "door/console.h"
#include "door/dropfile.h"
#include "door/session.h"
#include "platform/link_choice.h"

namespace {

// Thrown where the door would end the process, so that a run that gives up unwinds to run_dispatch
// and the fuzzer goes on with the same process.
struct Halted {
    int code;
};

// The time stands still, so that the same input gives the same run whenever it is replayed.
struct FixedClock : Clock {
    ClockTime now() override { return {12, 0, 0, 0}; }
};

// Keys come from the input, then Enter for ever.
struct ScriptedConsole : ConsoleDevice {
    const std::uint8_t* keys = nullptr;
    std::size_t left = 0;
    void refresh(const ConsoleModel&, bool) override {}
    bool key_waiting() override { return true; }
    std::uint8_t read_key() override {
        // The count is tested before the pointer is used, so keys may be null while left is 0. The
        // endless Enter ends a line read even when the input holds no 13.
        if (left == 0) return 13;
        --left;
        return *keys++;
    }
    void tone(unsigned) override {}
    void no_tone() override {}
    void delay(unsigned) override {}
    void cursor_shape(int, int) override {}
};

struct ThrowingEnd : ProgramEnd {
    void finish(int code) override { throw Halted{code}; }
};

FixedClock fixed_clock;
ScriptedConsole scripted;
ThrowingEnd throwing_end;
// Empty until make_dir has run; after that it ends in a slash, so file names are appended
// directly.
std::string drop_dir;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_dropfile: %s\n", what);
        std::abort();
    }
}

void write_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = drop_dir + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(fd >= 0, "cannot create the drop file");
    std::size_t done = 0;
    // A write may take only part: with size 5 and 3 bytes taken, the next pass writes 2 from data
    // + 3. A result of 0 fails the check, or the loop would never end.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        check(n > 0, "cannot write the drop file");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void remove_files() {
    ::unlink((drop_dir + "DOOR.SYS").c_str());
    ::unlink((drop_dir + "DORINFO1.DEF").c_str());
    ::unlink((drop_dir + "DOOR32.SYS").c_str());
    ::rmdir(drop_dir.c_str());
}

void make_dir() {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // mkdtemp replaces the X's in this string itself, so drop_dir can be taken from it only after
    // the call.
    std::string tmpl = std::string(base) + "/adshow-fuzz-XXXXXX";
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp failed");
    drop_dir = tmpl + "/";
    // Registered once, as make_dir runs only while drop_dir is empty. abort() skips exit handlers,
    // so a failed check leaves the files behind.
    std::atexit(remove_files);
}

// Fresh kit state for one run of one drop type.
void fresh(std::uint8_t drop_type) {
    session = DoorSession{};
    ansi = AnsiState{};
    exit_proc = nullptr;
    console_reset();
    // This replaces the whole platform, so the three pointers must be set after it.
    door_platform = DoorPlatform{};
    door_platform.console = &scripted;
    door_platform.clock = &fixed_clock;
    door_platform.end = &throwing_end;
    session.node = 1;
    session.drop_type = drop_type;
    session.drop_dir = Text(drop_dir);
    session.sysop_first = "Sysop";
    session.sysop_last = "Name";
}

// False means the run ended through finish(); the session may then be half filled, so callers
// check it only on true. Any other exception escapes and counts as a crash.
bool run_dispatch() {
    try {
        load_drop_file();
    } catch (const Halted&) {
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (drop_dir.empty()) make_dir();
    write_file("DOOR.SYS", data, size);
    write_file("DORINFO1.DEF", data, size);
    write_file("DOOR32.SYS", data, size);

    fresh(2);
    if (run_dispatch()) {
        check(session.graphics_mode == 1 || session.graphics_mode == 3 || session.graphics_mode == 5,
              "DOOR.SYS graphics mode outside 1, 3, 5");
        // Port -1 and local mode must go together: local with port 2 fails, and so does port -1
        // without local.
        check(session.local_mode == (session.port == -1), "DOOR.SYS local mode and port 0 disagree");
        check(session.node == 1, "node changed");
        check(session.user_name.size() <= text_max, "name past 255");
    }

    fresh(3);
    if (run_dispatch()) {
        check(session.baud_rate != 0 || session.local_mode, "DORINFO rate 0 but not local");
        // One direction only, unlike DOOR.SYS above: a local session with another port passes.
        check(session.port != -1 || session.local_mode, "DORINFO port 0 but not local");
        check(session.node == 1, "node changed");
    }

    for (bool link_explicit : {false, true}) {
        fresh(4);
        // Set after fresh(), which would clear it.
        door_platform.link_explicit = link_explicit;
        if (run_dispatch()) {
            check(session.graphics_mode == 1 || session.graphics_mode == 3, "DOOR32.SYS graphics mode outside 1, 3");
            check(session.time_limit <= 999, "DOOR32.SYS minutes past 999");
            check(!link_explicit || !session.local_mode, "explicit link left the session local");
            check(session.local_mode == (session.port == -1), "DOOR32.SYS local mode and port disagree");
            check(session.drop_link.kind != DropLink::on_socket || session.drop_link.handle >= -1,
                  "DOOR32.SYS handle below -1");
            check(session.drop_link.kind == DropLink::on_socket || session.drop_link.handle == -1,
                  "a handle without a socket");
            check(session.user_name.size() <= text_max, "name past 255");
            // The cast matters where char is signed: byte 0x80 would compare as -128 and fail,
            // though it is no control byte here.
            for (const char c : drop_handle_name(session.drop_link))
                check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a handle named with a control byte");
        }
    }

    fresh(1);
    scripted.keys = data;
    scripted.left = size;
    if (run_dispatch()) {
        check(session.local_mode && session.time_limit == 120, "login values");
        check(session.user_name.size() <= 126, "login name past 126");
    }
    return 0;
}
