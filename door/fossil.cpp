#include "door/fossil.h"

#include <cstdlib>
#include <cstdio>

// Placeholder until this area is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

void port_send_byte(std::uint8_t ch) { not_built("port_send_byte"); }
void port_send_text(const Text& s) { not_built("port_send_text"); }
bool port_char_ready() { not_built("port_char_ready"); }
void port_read_byte(std::uint8_t& ch) { not_built("port_read_byte"); }
bool port_carrier() { not_built("port_carrier"); }
bool port_open() { not_built("port_open"); }
void port_flush_output() { not_built("port_flush_output"); }
void port_close() { not_built("port_close"); }
