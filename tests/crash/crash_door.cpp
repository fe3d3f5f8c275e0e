// SPDX-License-Identifier: MIT
// A test-only door: starts exactly as adshow does (platform, AD.CFG, drop file or local login,
// monitor socket), shows one line and then waits for a key. 's' overflows the stack, 'f' writes
// through a null pointer, 'a' aborts, 'q' ends normally. The end-to-end tests use it to see that
// a fatal signal, even a stack overflow, still puts the sysop's terminal back and removes the
// node's monitor socket. Never installed; adshow has no such switch.
#include <cstdint>
#include <cstdlib>

#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "platform/platform.h"
#include "platform/settings.h"

namespace {

volatile int never = -1;  // the recursion's end, which it never reaches

// Each frame keeps a buffer the optimiser cannot drop, so the recursion really eats the stack.
[[gnu::noinline]] int recurse(volatile std::uint8_t* previous, int depth) {
    volatile std::uint8_t frame[512];
    frame[0] = static_cast<std::uint8_t>(depth);
    frame[511] = previous ? previous[0] : 0;
    if (depth == never) return 0;
    return recurse(frame, depth + 1) + frame[1];
}

}  // namespace

int main(int argc, char** argv) {
    platform_start(settings_resolve(argc, argv, std::getenv));
    door_defaults();
    session.config_file_name = "AD.CFG";
    door_start();
    door_clear_screen();
    door_writeln("Crash door ready: s, f, a or q");
    for (;;) {
        std::uint8_t key = 0;
        wait_key(key);
        switch (key) {
        case 's':
            return recurse(nullptr, 0);
        case 'f':
            *static_cast<volatile int*>(nullptr) = 1;
            break;
        case 'a':
            std::abort();
        case 'q':
            door_halt(exit_normal);
        default:
            break;
        }
    }
}
