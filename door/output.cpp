#include "door/output.h"

#include <cstdlib>
#include <cstdio>

// Placeholder until this area is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

void door_write(const Text& s) { not_built("door_write"); }
void door_writeln(const Text& s) { not_built("door_writeln"); }
void door_newline() { not_built("door_newline"); }
void door_clear_screen() { not_built("door_clear_screen"); }
void door_clear_eol() { not_built("door_clear_eol"); }
void set_fore(std::uint8_t c) { not_built("set_fore"); }
void set_back(std::uint8_t c) { not_built("set_back"); }
void set_colors(std::uint8_t fore, std::uint8_t back) { not_built("set_colors"); }
void write_rainbow(const Text& s) { not_built("write_rainbow"); }
