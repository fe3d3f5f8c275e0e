#include "door/session.h"

#include <cstdlib>
#include <cstdio>

// Placeholder until this area is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

void door_check_break() { not_built("door_check_break"); }
int door_param_count() { not_built("door_param_count"); }
Text door_param(int n) { not_built("door_param"); }
ClockTime door_clock() { not_built("door_clock"); }
void door_defaults() { not_built("door_defaults"); }
void door_start() { not_built("door_start"); }
void fatal_error(const Text& message) { not_built("fatal_error"); }
void door_exit_handler() { not_built("door_exit_handler"); }
void door_halt(int code) { not_built("door_halt"); }
void io_error_stop(std::string_view file, std::string_view operation, int error_number) { not_built("io_error_stop"); }
void door_log_line(std::string_view line) { not_built("door_log_line"); }
DoorSession session;
ExitHandler exit_proc = nullptr;
DoorPlatform door_platform;
volatile std::sig_atomic_t door_break_pending = 0;
