#include "door/input.h"

#include <cstdlib>
#include <cstdio>

// Placeholder until this area is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

bool key_waiting() { not_built("key_waiting"); }
void wait_key(std::uint8_t& key) { not_built("wait_key"); }
void read_local_key(std::uint8_t& key) { not_built("read_local_key"); }
bool read_remote_key(std::uint8_t& key) { not_built("read_remote_key"); }
void read_printable_key(std::uint8_t& key) { not_built("read_printable_key"); }
void read_line(Text& line) { not_built("read_line"); }
