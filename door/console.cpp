#include "door/console.h"

#include <cstdlib>
#include <cstdio>

// Placeholder until this area is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

void console_reset() { not_built("console_reset"); }
bool console_set_window(int left, int top, int right, int bottom) { not_built("console_set_window"); }
int console_column() { not_built("console_column"); }
int console_row() { not_built("console_row"); }
void console_move(int column, int row) { not_built("console_move"); }
void console_write(std::string_view bytes) { not_built("console_write"); }
void console_write_byte(std::uint8_t b) { not_built("console_write_byte"); }
void console_line_end() { not_built("console_line_end"); }
void console_clear_window() { not_built("console_clear_window"); }
void console_clear_eol() { not_built("console_clear_eol"); }
void console_text_color(std::uint8_t c) { not_built("console_text_color"); }
void console_text_background(std::uint8_t c) { not_built("console_text_background"); }
std::uint8_t console_attr() { not_built("console_attr"); }
void console_set_attr(std::uint8_t a) { not_built("console_set_attr"); }
void console_write_cell(int column, int row, std::uint8_t ch, std::uint8_t attr) { not_built("console_write_cell"); }
void console_cursor_shape(int start, int end) { not_built("console_cursor_shape"); }
bool console_key_waiting() { not_built("console_key_waiting"); }
std::uint8_t console_read_key() { not_built("console_read_key"); }
void console_read_line(Text& line) { not_built("console_read_line"); }
void console_tone(unsigned hz) { not_built("console_tone"); }
void console_no_tone() { not_built("console_no_tone"); }
void console_delay(unsigned ms) { not_built("console_delay"); }
void console_refresh() { not_built("console_refresh"); }
ConsoleModel console;
