#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

void platform_start(int, char**) {
    std::fprintf(stderr, "not built yet: platform_start\n");
    std::abort();
}
