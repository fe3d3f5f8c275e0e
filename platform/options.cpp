// SPDX-License-Identifier: MIT
#include "platform/options.h"

#include <string_view>

namespace {

// Sorts the command line into door options and the parameters left for the kit. options_parse
// matches each --name against value_options, writes through the member pointer found there, and
// keeps a copy of the result in current, which door_options hands out; before the first parse that
// copy holds the defaults.
DoorOptions current;

struct ValueOption {
    std::string_view name;
    std::optional<std::string> DoorOptions::*field;
};

constexpr ValueOption value_options[] = {
    {"link", &DoorOptions::link},     {"dir", &DoorOptions::dir},
    {"charset", &DoorOptions::charset}, {"idle", &DoorOptions::idle},
    {"max-time", &DoorOptions::max_time}, {"log", &DoorOptions::log},
    {"node", &DoorOptions::node},
};

}  // namespace

DoorOptions options_parse(int argc, char** argv, std::vector<char*>& kit_argv) {
    DoorOptions o;
    kit_argv.clear();
    if (argc > 0 && argv && argv[0]) kit_argv.push_back(argv[0]);
    bool options_end = false;
    for (int i = 1; i < argc && argv; ++i) {
        char* arg = argv[i];
        if (!arg) continue;
        const std::string_view a(arg);
        // A lone "-" or "/L" goes to the kit, and so does everything after "--", even "--idle=5".
        if (options_end || a.size() < 2 || a.substr(0, 2) != "--") {
            if (!options_end && a == "/?") o.help = true;
            kit_argv.push_back(arg);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        const std::string_view body = a.substr(2);
        const std::size_t eq = body.find('=');
        const std::string_view name = body.substr(0, eq);
        // "--idle=5" splits into idle and 5; only the first "=" counts, so a value may contain
        // more of them.
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : body.substr(eq + 1);
        if (eq == std::string_view::npos && name == "help") {
            o.help = true;
            continue;
        }
        if (eq == std::string_view::npos && name == "version") {
            o.version = true;
            continue;
        }
        bool known = false;
        for (const ValueOption& v : value_options) {
            if (name == v.name) {
                // A repeated option overwrites the earlier value.
                o.*(v.field) = std::string(value);
                known = true;
                break;
            }
        }
        if (!known) o.unknown.emplace_back(a);
    }
    // The closing null makes kit_argv.size() one more than the number of parameters.
    kit_argv.push_back(nullptr);
    current = o;
    return o;
}

const DoorOptions& door_options() { return current; }
