#include "door/ansi.h"

#include <cstdlib>
#include <cstdio>

// Placeholder until this area is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

void ansi_write(const Text& s) { not_built("ansi_write"); }
void ansi_write(std::string_view bytes) { not_built("ansi_write"); }
void ansi_put_char(std::uint8_t b) { not_built("ansi_put_char"); }
void ansi_csi(std::uint8_t final_byte) { not_built("ansi_csi"); }
AnsiState ansi;
