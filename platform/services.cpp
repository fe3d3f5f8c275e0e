// Placeholders until the terminal and multitask areas are built.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

// Ends the process at the first call to a platform service defined here: each function passes its
// own name to not_built, which prints it on standard error and aborts. Since not_built never
// returns, functions with a result need no return statement. The abort raises SIGABRT, so once
// signals_install has run, on_fatal puts the terminal back first.
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

Clock* linux_clock() { not_built("linux_clock"); }
MultitaskServices* linux_multitask() { not_built("linux_multitask"); }
void console_set_headless() { not_built("console_set_headless"); }
bool console_headless() { not_built("console_headless"); }
void idle_register(Pollable*) { not_built("idle_register"); }
void idle_unregister(Pollable*) { not_built("idle_unregister"); }
void idle_wait(int) { not_built("idle_wait"); }
std::unique_ptr<LinkDriver> link_create(std::string_view, std::string&) { not_built("link_create"); }
bool link_uses_stdio(std::string_view) { not_built("link_uses_stdio"); }
void local_keys_push(std::uint8_t) { not_built("local_keys_push"); }
bool local_keys_waiting() { not_built("local_keys_waiting"); }
std::uint8_t local_keys_pop() { not_built("local_keys_pop"); }
void KeyDecoder::feed(const std::uint8_t*, std::size_t, std::uint64_t) { not_built("KeyDecoder::feed"); }
void KeyDecoder::timeout(std::uint64_t) { not_built("KeyDecoder::timeout"); }
std::uint64_t monotonic_ms() { not_built("monotonic_ms"); }
