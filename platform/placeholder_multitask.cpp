// Placeholders for the multitask area; delete this file when it is built.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

MultitaskServices* linux_multitask() { not_built("linux_multitask"); }
