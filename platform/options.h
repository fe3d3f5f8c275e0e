// SPDX-License-Identifier: MIT
// The door's own long options (--name=value), taken out of the command line before the kit reads
// its DOS switches, so that "/L", "/N" and the local login's node parameter keep their places.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct DoorOptions {
    // Each is present when given; the value is what followed "=" (empty for "--name" alone).
    std::optional<std::string> link;      // --link: wins over ADSHOW_LINK and the drop file's handle
    std::optional<std::string> dir;       // --dir: the door's own folder (AD.CFG, MAIN.ANS, ads)
    std::optional<std::string> charset;   // --charset: cp437, utf8 or auto; wins over ADSHOW_CHARSET
    std::optional<std::string> idle;      // --idle: inactivity limit in minutes, 0 off
    std::optional<std::string> max_time;  // --max-time: caps the drop file's minutes
    std::optional<std::string> log;       // --log: PATH, "-" (standard error) or "none"
    std::optional<std::string> node;      // --node: auto or auto:N (the lowest free node)
    bool help = false;                    // --help, or /? as DOS doors took it
    bool version = false;                 // --version
    std::vector<std::string> unknown;     // other --name[=value] parameters, ignored
};

// Splits argv: the options above go into `options`; everything else, in order and with argv[0]
// first, is what the kit sees as its parameters. A parameter "--" ends the options: what follows
// is passed on as it is.
DoorOptions options_parse(int argc, char** argv, std::vector<char*>& kit_argv);

// The options of this run (parsed by platform_start).
const DoorOptions& door_options();
