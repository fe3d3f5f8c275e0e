// SPDX-License-Identifier: MIT
#include "door/dropfile.h"

#include <cstdint>
#include <iterator>
#include <string_view>

#include "door/login.h"
#include "door/session.h"
#include "door/text.h"

namespace {

using Reader = void (*)();

// Indexed by drop_type: 1 LOCAL, 2 DOOR.SYS, 3 DORINFO.DEF, 4 DOOR32.SYS.
constexpr Reader drop_readers[] = {nullptr, local_login, read_door_sys, read_dorinfo, read_door32_sys};
constexpr std::uint8_t drop_type_local = 1;

// The low 16 bits of a number, as the 16-bit fields keep them.
constexpr std::int16_t low16_signed(std::int32_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu));
}
constexpr std::uint16_t low16(std::int32_t v) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu);
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::size_t digit_run(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && is_digit(s[n])) ++n;
    return n;
}

// Text from the 4th character on: what follows "COM".
constexpr std::string_view after_com(const Text& line) {
    return line.size() > 3 ? line.view().substr(3) : std::string_view{};
}

// DOOR.SYS line 1. "COM1:" and "COM1" give 1; the whole number is read, so "COM10:" gives 10 and
// "COM12" gives 12. Anything else keeps the old reading: drop the character after the first one
// and read the rest, which makes junk read as 0 (local).
std::int32_t door_sys_port(const Text& line) {
    const std::string_view rest = after_com(line);
    const std::size_t digits = digit_run(rest);
    if (digits > 0 && rest.size() - digits <= 1) return read_number(rest.substr(0, digits));
    Text kept(rest.substr(0, 1));
    if (rest.size() > 2) kept += rest.substr(2);
    return read_number(kept);
}

// DORINFO line 4: the digits from the 4th character on; no digit there (a short line included)
// gives 0, the local console.
std::int32_t dorinfo_port(const Text& line) {
    const std::string_view rest = after_com(line);
    return read_number(rest.substr(0, digit_run(rest)));
}

struct GraphicsWord {
    std::string_view line;
    std::uint8_t mode;
};
constexpr GraphicsWord door_sys_graphics[] = {{"GR", 3}, {"RIP", 5}};
constexpr std::uint8_t door_sys_graphics_other = 1;

std::uint8_t door_sys_graphics_mode(const Text& line) {
    for (const auto& g : door_sys_graphics)
        if (line == g.line) return g.mode;
    return door_sys_graphics_other;
}

// DORINFO line 10: 0 ASCII, 1 ANSI, 2 RIP become the door's 1, 3, 5; one change only.
constexpr std::uint8_t dorinfo_graphics_map[] = {1, 3, 5};

constexpr std::uint8_t dorinfo_graphics_mode(std::uint8_t v) {
    return v < std::size(dorinfo_graphics_map) ? dorinfo_graphics_map[v] : v;
}

// One leading space off, then every trailing space.
Text trim_line(const Text& line) {
    std::string_view v = line.view();
    if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return Text(v);
}

constexpr std::string_view local_rate_words[] = {"LOCA", "LOCAL"};

// DORINFO line 5, already upper-cased: the text before " BAUD" (the character just before BAUD is
// not taken); without BAUD, the text up to the first space or comma, so a bare "57600" is a rate.
Text dorinfo_rate_text(const Text& upper) {
    const std::string_view v = upper.view();
    const std::size_t baud = v.find("BAUD");
    std::string_view rate;
    if (baud != std::string_view::npos) {
        // 1-based position less 2 is the 0-based position less 1.
        if (baud >= 2) rate = v.substr(0, baud - 1);
    } else {
        rate = v.substr(0, v.find_first_of(" ,"));
    }
    if (!rate.empty() && rate.front() == ' ') rate.remove_prefix(1);
    return Text(rate);
}

void read_lines(TextFile& f, Text& line, int count) {
    for (int i = 0; i < count; ++i) text_read_line(f, line);
}

// DOOR.SYS line 1 forms that name a socket or standard input/output instead of a COM port,
// compared upper-cased. "COM0:SOCKET" takes the descriptor number after it.
constexpr std::string_view door_sys_socket_form = "COM0:SOCKET";
constexpr std::string_view door_sys_stdio_form = "COM0:STDIO";

// True when line 1 is one of those forms; fills the session's link.
bool door_sys_channel(const Text& line) {
    const Text upper = upper_text(line);
    const std::string_view v = upper.view();
    if (v == door_sys_stdio_form) {
        session.drop_link = {DropLink::on_stdio, -1, "DOOR.SYS", {}};
        return true;
    }
    if (v.substr(0, door_sys_socket_form.size()) != door_sys_socket_form) return false;
    const std::string_view n = v.substr(door_sys_socket_form.size());
    // Only plain digits name a descriptor; anything else is a socket that cannot be used.
    const bool digits = !n.empty() && digit_run(n) == n.size() && is_number(n);
    session.drop_link = {DropLink::on_socket, digits ? read_number(n) : -1, "DOOR.SYS",
                         Text(line.view().substr(door_sys_socket_form.size()))};
    return true;
}

// Node 10 is "A" ... node 35 "Z".
constexpr std::uint8_t first_letter_node = 10, last_letter_node = 35;

Text hex_text(std::uint8_t n) {
    static constexpr char hex[] = "0123456789ABCDEF";
    Text t;
    if (n >= 16) t += hex[n >> 4];
    t += hex[n & 15];
    return t;
}

}  // namespace

void load_drop_file() {
    session.baud_rate = 0;
    session.drop_link = DropLink{};
    if (session.drop_type > 0 && session.drop_type < std::size(drop_readers)) drop_readers[session.drop_type]();
    // The board named the link itself: the caller is there, whatever the drop file says. A local
    // login has no drop file and stays local.
    if (door_platform.link_explicit && session.drop_type != drop_type_local && session.local_mode) {
        session.local_mode = false;
        if (session.port < 1) session.port = 1;
    }
    session.port = low16_signed(session.port - 1);
    if (session.node == 0) session.node = 1;
}

void read_door_sys() {
    TextFile f;
    if (!text_open(f, (session.drop_dir + "DOOR.SYS").view()))
        fatal_error("HEY! DOOR.SYS Can't be opened for input!");
    Text line;

    text_read_line(f, line);  // 1
    session.port = door_sys_channel(line) ? 1 : low16_signed(door_sys_port(line));
    session.local_mode = session.port == 0;

    read_lines(f, line, 4);  // 2-5
    session.baud_rate = low16(read_number(line));

    read_lines(f, line, 5);  // 6-10
    session.user_name = line;

    read_lines(f, line, 9);  // 11-19
    session.time_limit = low16_signed(read_number(line));

    text_read_line(f, line);  // 20
    session.graphics_mode = door_sys_graphics_mode(line);

    text_close(f);
}

std::vector<Text> dorinfo_names(std::uint8_t node) {
    std::vector<Text> names{Text("DORINFO") + number_text(node) + ".DEF"};
    auto add = [&](const Text& middle) {
        const Text name = Text("DORINFO") + middle + ".DEF";
        for (const Text& n : names)
            if (n == name) return;
        names.push_back(name);
    };
    if (node >= first_letter_node && node <= last_letter_node) {
        Text letter;
        letter += static_cast<char>('A' + (node - first_letter_node));
        add(letter);
    }
    if (node == first_letter_node) add("0");
    if (node >= first_letter_node) add(hex_text(node));
    return names;
}

void read_dorinfo() {
    TextFile f;
    bool found = false;
    for (const Text& name : dorinfo_names(session.node))
        if (!found) found = text_open(f, (session.drop_dir + name).view());
    if (!found)
        fatal_error(Text("HEY! DORINFO") + number_text(session.node) + ".DEF Can't be opened for input!");
    session.local_mode = false;
    Text line;

    read_lines(f, line, 4);  // 1-4
    session.port = low16_signed(dorinfo_port(line));
    if (session.port == 0) session.local_mode = true;

    text_read_line(f, line);  // 5
    const Text rate = dorinfo_rate_text(upper_text(line));
    session.baud_rate = low16(read_number(rate));
    for (auto word : local_rate_words)
        if (rate == word) session.local_mode = true;
    if (session.baud_rate == 0) session.local_mode = true;

    Text first, last;
    text_read_line(f, line);  // 6
    text_read_line(f, first);  // 7
    text_read_line(f, last);   // 8
    text_read_line(f, line);  // 9

    text_read_line(f, line);  // 10
    session.graphics_mode =
        dorinfo_graphics_mode(static_cast<std::uint8_t>(read_number(trim_line(line)) & 0xFF));

    read_lines(f, line, 2);  // 11-12
    session.time_limit = low16_signed(read_number(trim_line(line)));

    text_close(f);

    session.user_name = last.empty() ? first : first + " " + last;
}
