// SPDX-License-Identifier: MIT
#include "door/config.h"

#include <string>
#include <string_view>

#include "common/config_format.h"
#include "door/console.h"
#include "door/folder.h"
#include "door/log.h"
#include "door/session.h"
#include "door/text.h"

namespace {

// Line 3 of AD.CFG, upper-cased; the index plus one is the drop type.
constexpr auto& drop_types = config_drop_types;

// Line 4 of AD.CFG, exactly as written.
constexpr std::string_view locked_rates[] = {"0", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};

constexpr unsigned config_error_wait_ms = 2000;
constexpr std::uint8_t bell = 7;

std::string quoted(std::string_view before, std::string_view value, std::string_view after) {
    std::string s(before);
    s += '"';
    s += value;
    s += '"';
    s += after;
    return s;
}

// Does not return, so callers close the config file first. Both lines go to the local console and
// to the log, and the end reason is recorded before the halt.
[[noreturn]] void config_error(const std::string& first, std::string_view second) {
    door_end_reason(EndReason::start_error);
    console_text_color(12);
    console_write_byte(bell);
    console_write(first);
    console_line_end();
    console_write(second);
    console_line_end();
    door_log_line(first);
    door_log_line(second);
    // Writing changes the console model; this paints it, so that the message is on screen during
    // the delay.
    console_refresh();
    console_delay(config_error_wait_ms);
    door_halt(exit_bad_config);
}

}  // namespace

// Takes four lines in fixed order: board name, sysop name, drop type and locked rate. A missing
// file, an unknown type or an unlisted rate ends the program. The command line is applied last, so
// its switches win over the file.
void read_config() {
    session.sysop_first.clear();
    session.sysop_last.clear();
    session.bbs_name.clear();
    session.drop_type = 1;

    // Inside the door's folder when the board gave one; the message then names the folder too.
    const std::string config_path = door_file(session.config_file_name.view());
    TextFile file;
    if (!text_open(file, config_path)) {
        console_text_color(12);
        fatal_error(Text("HEY! Can't Load ") + '"' + Text(config_path) + '"' + ", which is the Config File!");
    }

    Text lines[4];
    for (Text& line : lines) text_read_line(file, line);

    session.bbs_name = lines[0];

    const std::string_view sysop = lines[1].view();
    // The split is at the first space: "Jane Van Doe" gives "Jane" and "Van Doe". With no space,
    // sysop_last stays empty from the clear above.
    const std::size_t space = sysop.find(' ');
    if (space == std::string_view::npos) {
        session.sysop_first = Text(sysop);
    } else {
        session.sysop_first = Text(sysop.substr(0, space));
        session.sysop_last = Text(sysop.substr(space + 1));
    }

    const Text type = upper_text(lines[2]);
    // Types count from 1, which leaves 0 free to mean that nothing matched; a match at index 2
    // gives type 3.
    std::uint8_t drop_type = 0;
    for (std::size_t i = 0; i < std::size(drop_types); ++i) {
        if (type == drop_types[i]) {
            drop_type = static_cast<std::uint8_t>(i + 1);
            break;
        }
    }
    if (drop_type == 0) {
        text_close(file);
        config_error(quoted("The Drop file type you specified, ", lines[2].view(), ", is not valid!"),
                     "Valid types are: LOCAL, DOOR.SYS, DORINFO.DEF and DOOR32.SYS.");
    }
    session.drop_type = drop_type;

    bool rate_ok = false;
    // The rate is compared as text, not as a number, so "09600" does not match "9600".
    for (std::string_view rate : locked_rates) rate_ok = rate_ok || lines[3] == rate;
    if (!rate_ok) {
        text_close(file);
        config_error(quoted("BPS Rate in config file, ", session.config_file_name.view(), ", is not valid!"),
                     "Valid rates are: 2400, 4800, 9600, 19200, 38400, 57600, and 115200.");
    }

    text_close(file);
    // Must follow the assignment of session.drop_type, or the file's type would overwrite the one
    // set by /L.
    parse_command_line();
}

// A switch is a slash, a letter and a value with no gap, in either case: "/n3" selects node 3.
// Switches are taken from left to right, so a later /D or /N replaces an earlier one. Parameters
// of any other form are skipped.
void parse_command_line() {
    session.drop_dir.clear();
    session.node_switch = false;
    for (int i = 1; i <= door_param_count(); ++i) {
        const Text param = upper_text(door_param(i));
        // Text::at counts from 1 while the view counts from 0, so at(2) is the letter and
        // substr(2) starts right after it. The size test comes first so that both positions exist.
        if (param.size() < 2 || param.at(1) != '/') continue;
        const std::string_view value = param.view().substr(2);
        switch (param.at(2)) {
        case 'D':
            session.drop_dir = Text(value);
            // The folder ends in one added backslash if it had none: "/Dc:\bbs" becomes "C:\BBS\",
            // upper-cased with the rest of the parameter. Testing for empty first keeps back() off
            // an empty value.
            if (value.empty() || value.back() != '\\') session.drop_dir += '\\';
            break;
        case 'L':
            session.drop_type = 1;
            break;
        case 'N':
            session.node = static_cast<std::uint8_t>(read_number(value));
            session.node_switch = true;
            // "/N0" still counts as a switch given, but not as a named node.
            session.node_named = session.node != 0;
            break;
        default:  // B and every other letter: no effect
            break;
        }
    }
}
