// SPDX-License-Identifier: MIT
// Restores that run at every end of the program: the caller's terminal mode and descriptor flags.
#include <cstdlib>

#include "platform/platform.h"

namespace {

constexpr int max_restores = 8;
void (*restores[max_restores])() = {};
int restore_count = 0;
bool backstop_set = false;

}  // namespace

void platform_at_exit(void (*fn)()) {
    for (int i = 0; i < restore_count; ++i)
        if (restores[i] == fn) return;
    if (restore_count < max_restores) restores[restore_count++] = fn;
    if (!backstop_set) {
        backstop_set = true;
        std::atexit(platform_run_at_exit);
    }
}

void platform_run_at_exit() {
    while (restore_count > 0) {
        void (*fn)() = restores[--restore_count];
        fn();
    }
}
