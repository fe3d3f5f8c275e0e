#include "door/text.h"

#include <cstdlib>
#include <cstdio>

// Placeholder until this area is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
[[noreturn]] static void not_built(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }

std::int32_t read_number(std::string_view s) { not_built("read_number"); }
bool is_number(std::string_view s) { not_built("is_number"); }
Text upper_text(const Text& t) { not_built("upper_text"); }
Text number_text(std::uint16_t n) { not_built("number_text"); }
Text signed_text(std::int32_t n) { not_built("signed_text"); }
std::string dos_path(std::string_view name) { not_built("dos_path"); }
bool text_open(TextFile& f, std::string_view dos_name) { not_built("text_open"); }
void text_read_line(TextFile& f, Text& line) { not_built("text_read_line"); }
void text_close(TextFile& f) { not_built("text_close"); }
TextFile::~TextFile() { text_close(*this); }
