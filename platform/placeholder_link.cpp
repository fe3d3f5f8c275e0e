// Placeholders for the link area; delete this file when it is built.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

void idle_register(Pollable*) { not_built("idle_register"); }
void idle_unregister(Pollable*) { not_built("idle_unregister"); }
void idle_wait(int) { not_built("idle_wait"); }
std::unique_ptr<LinkDriver> link_create(std::string_view, std::string&) { not_built("link_create"); }
bool link_uses_stdio(std::string_view) { not_built("link_uses_stdio"); }
