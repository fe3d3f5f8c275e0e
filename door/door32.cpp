// SPDX-License-Identifier: MIT
// DOOR32.SYS, the drop file of current boards: comm type, handle, rate, names, minutes, emulation,
// node, one a line.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "door/dropfile.h"
#include "door/session.h"
#include "door/text.h"

namespace {

constexpr const char* door32_name = "DOOR32.SYS";

// Line 1, the comm type: how local_mode and the channel follow from it. A type this table does
// not list is taken as a socket, as type 2: the board said the caller is remote.
struct CommType {
    std::int32_t type;
    bool local;
    DropLink::Kind channel;
};
constexpr CommType comm_types[] = {
    {0, true, DropLink::unnamed},
    {1, false, DropLink::on_serial},
    {2, false, DropLink::on_socket},
};
constexpr CommType comm_type_other = {-1, false, DropLink::on_socket};

const CommType& comm_type(std::int32_t type) {
    for (const CommType& c : comm_types)
        if (c.type == type) return c;
    return comm_type_other;
}

// Line 10: 0 ASCII; 1 ANSI, 2 AVATAR, 3 RIP, 4 max graphics all draw as ANSI. Anything else: ASCII.
constexpr std::uint8_t emulation_modes[] = {1, 3, 3, 3, 3};
constexpr std::uint8_t emulation_other = 1;

constexpr std::int32_t minutes_cap = 999;

std::uint16_t low16(std::int32_t v) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu); }

// Minutes are capped before they are narrowed to 16 bits: seconds written as minutes (5400,
// 86400) must give the cap, not a wrapped, perhaps negative, limit.
std::int16_t minutes(std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, INT16_MIN, minutes_cap));
}

// A descriptor number, or -1 for text, an empty line, a negative number or one out of range.
std::int32_t handle(const Text& line) {
    const std::int32_t v = is_number(line.view()) ? read_number(line) : -1;
    return v >= 0 ? v : -1;
}

}  // namespace

void read_door32_sys() {
    TextFile f;
    if (!text_open(f, (session.drop_dir + door32_name).view()))
        fatal_error(Text("HEY! ") + door32_name + " Can't be opened for input!");
    Text line;

    text_read_line(f, line);  // 1
    const CommType& type = comm_type(read_number(line));
    session.local_mode = type.local;
    // COM1 is FOSSIL port 0 after the dispatch: a serial link's %d names the first port.
    session.port = type.local ? 0 : 1;

    text_read_line(f, line);  // 2
    const bool socket = type.channel == DropLink::on_socket;
    session.drop_link = {type.channel, socket ? handle(line) : -1, door32_name, socket ? line : Text{}};

    text_read_line(f, line);  // 3
    session.baud_rate = low16(read_number(line));

    Text real_name, alias;
    text_read_line(f, line);       // 4 the board's name: AD.CFG has it
    text_read_line(f, line);       // 5 user record
    text_read_line(f, real_name);  // 6
    text_read_line(f, alias);      // 7
    session.user_name = real_name.empty() ? alias : real_name;

    text_read_line(f, line);  // 8 security level
    text_read_line(f, line);  // 9
    session.time_limit = minutes(read_number(line));

    text_read_line(f, line);  // 10
    const std::int32_t emulation = read_number(line);
    session.graphics_mode = emulation >= 0 && emulation < static_cast<std::int32_t>(std::size(emulation_modes))
                                ? emulation_modes[emulation]
                                : emulation_other;

    text_read_line(f, line);  // 11
    if (!session.node_switch) {
        session.node = static_cast<std::uint8_t>(read_number(line) & 0xFF);
        session.node_named = session.node != 0;
    }

    text_close(f);
}
