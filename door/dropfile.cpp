#include "door/dropfile.h"

#include <cstdlib>
#include <cstdio>

// Placeholder until this area is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

void load_drop_file() { not_built("load_drop_file"); }
void read_door_sys() { not_built("read_door_sys"); }
void read_dorinfo() { not_built("read_dorinfo"); }
