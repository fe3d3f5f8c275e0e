#include "door/pipe.h"

#include <cstdlib>
#include <cstdio>

// Placeholder until this area is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

void write_pipe(const Text& s) { not_built("write_pipe"); }
void writeln_pipe(const Text& s) { not_built("writeln_pipe"); }
