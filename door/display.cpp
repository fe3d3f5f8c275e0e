#include "door/display.h"

#include <cstdlib>
#include <cstdio>

// Placeholder until this area is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

void show_file(const Text& name) { not_built("show_file"); }
