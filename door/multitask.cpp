#include "door/multitask.h"

#include <cstdlib>
#include <cstdio>

// Placeholder until this area is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

bool desqview_present() { not_built("desqview_present"); }
bool windows_present() { not_built("windows_present"); }
std::uint16_t dos_version() { not_built("dos_version"); }
void release_time_slice() { not_built("release_time_slice"); }
