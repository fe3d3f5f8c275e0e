#include "door/status.h"

#include <cstdlib>
#include <cstdio>

// Placeholder until this area is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

void elapsed_time(std::int32_t hour, std::int32_t minute, std::int32_t second,
                  std::int32_t start_hour, std::int32_t start_minute, std::int32_t start_second,
                  std::uint16_t& hours, std::uint16_t& minutes, std::uint16_t& seconds) { not_built("elapsed_time"); }
std::int16_t minutes_left() { not_built("minutes_left"); }
void update_status_line() { not_built("update_status_line"); }
void put_status_text(std::uint8_t column, std::uint8_t row, const Text& s, std::uint8_t fore,
                     std::uint8_t back) { not_built("put_status_text"); }
void normal_cursor() { not_built("normal_cursor"); }
