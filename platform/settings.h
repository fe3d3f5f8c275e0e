// SPDX-License-Identifier: MIT
// The door's settings: its long options and the environment variables that stand in for them,
// resolved once at the start into one plain value that platform_start hands down. The DOS
// switches and other parameters are the kit's (door_param), in their order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "platform/caller_screen.h"
#include "platform/link_choice.h"
#include "platform/log_file.h"
#include "platform/node_lock.h"

struct DoorSettings {
    LinkRequest link;  // --link, ADSHOW_LINK: parsed (or its error); none given: the drop file decides
    std::string dir;   // --dir: the door's own folder; empty: the working directory
    CallerCharset charset = CallerCharset::automatic;  // --charset, ADSHOW_CHARSET
    std::optional<std::int16_t> idle_minutes;          // --idle; none: the kit's default
    std::optional<std::int16_t> max_time;              // --max-time; none: only the drop file
    LogTarget log;                                     // --log, ADSHOW_LOG
    NodeSetting node;                                  // --node, ADSHOW_NODE
    std::string term;                                  // TERM, for the sysop's terminal
    // One line per bad value, each saying what is used instead: reported once by the door.
    std::vector<std::string> warnings;
    // argv[0], then every parameter that is no long option, in order, then a null pointer.
    std::vector<char*> kit_argv;
    CommandLine::Info info = CommandLine::Info::none;  // --help (-h, /?) or --version
    std::string error;  // a bad command line (an unknown option): one line, exit code 2
};

// The door's own long options: one row each in settings.cpp, with the variable that stands in.
enum DoorOption : int { door_option_link, door_option_dir, door_option_charset, door_option_idle,
                        door_option_max_time, door_option_log, door_option_node, door_option_count };

using EnvironmentLookup = std::function<const char*(const char* name)>;

// Reads argv and the environment (std::getenv, or a test's own); touches nothing else.
DoorSettings settings_resolve(int argc, char** argv, const EnvironmentLookup& environment);
