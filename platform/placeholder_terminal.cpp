// Placeholders for the terminal area; delete this file when it is built.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

// Gives the clock, headless console, local key queue and key decoder functions bodies that link
// but cannot run: each passes its own name to not_built, which prints it to standard error and
// aborts the process.
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

// No return value is needed because not_built is [[noreturn]].
Clock* linux_clock() { not_built("linux_clock"); }
void console_set_headless() { not_built("console_set_headless"); }
bool console_headless() { not_built("console_headless"); }
void local_keys_push(std::uint8_t) { not_built("local_keys_push"); }
bool local_keys_waiting() { not_built("local_keys_waiting"); }
std::uint8_t local_keys_pop() { not_built("local_keys_pop"); }
void KeyDecoder::feed(const std::uint8_t*, std::size_t, std::uint64_t) { not_built("KeyDecoder::feed"); }
void KeyDecoder::timeout(std::uint64_t) { not_built("KeyDecoder::timeout"); }
std::uint64_t monotonic_ms() { not_built("monotonic_ms"); }
