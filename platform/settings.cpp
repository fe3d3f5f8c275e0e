// SPDX-License-Identifier: MIT
#include "platform/settings.h"

#include <iterator>
#include <string_view>

#include "common/printable.h"
#include "door/limits.h"

namespace {

// Turns the command line and the environment into one DoorSettings. command_line_parse splits argv
// by the table and rules here, pick finds the winning value of each option, and settings_resolve
// has it parsed, the folder being taken as it stands. A bad value becomes a warning and the work
// goes on; a command line error ends it early.
constexpr OptionSpec door_options[] = {
    {"link", true, door_option_link, "ADSHOW_LINK"},
    {"dir", true, door_option_dir},
    {"charset", true, door_option_charset, "ADSHOW_CHARSET"},
    {"idle", true, door_option_idle},
    {"max-time", true, door_option_max_time},
    {"log", true, door_option_log, "ADSHOW_LOG"},
    {"node", true, door_option_node, "ADSHOW_NODE"},
};
// pick indexes the table by DoorOption, so rows must keep the enum's order; this catches a missing
// row, not two swapped ones.
static_assert(std::size(door_options) == door_option_count);

constexpr CommandLineRules door_rules = {
    .program = "adshow",
    .options = door_options,
    // "-5" or "-x" were always the kit's to ignore or read; "/?" asks for help as DOS doors did.
    .dash_words_are_operands = true,
    .help_operand = "/?",
};

// A value and where it came from, for messages ("--link" or "ADSHOW_LINK").
struct Given {
    std::string value;
    std::string source;
};

// The last --name given wins; else its environment variable, when set and not empty.
std::optional<Given> pick(const CommandLine& line, DoorOption id, const EnvironmentLookup& environment) {
    const OptionSpec& option = door_options[id];
    std::optional<Given> given;
    for (const GivenOption& o : line.options)
        if (o.id == id) given = Given{o.value, "--" + std::string(option.name)};
    // An option given with an empty value still hides its variable. An empty std::function would
    // throw if called, hence the last test.
    if (given || option.environment.empty() || !environment) return given;
    const char* value = environment(std::string(option.environment).c_str());
    if (value && *value) given = Given{value, std::string(option.environment)};
    return given;
}

std::string shown(const Given& g) { return g.source + "=" + printable_text(g.value); }

// Writes out only when the value is accepted, so after a warning platform_start leaves the door's
// limit alone.
void minutes(const std::optional<Given>& given, std::optional<std::int16_t>& out, std::string_view fallback,
             std::vector<std::string>& warnings) {
    if (!given) return;
    std::int16_t m = 0;
    if (door_minutes_option(given->value, m)) {
        out = m;
        return;
    }
    warnings.push_back("adshow: " + shown(*given) + ": not a whole number of minutes from 0 to 32767; using " +
                       std::string(fallback));
}

}  // namespace

DoorSettings settings_resolve(int argc, char** argv, const EnvironmentLookup& environment) {
    DoorSettings s;
    const CommandLine line = command_line_parse(door_rules, argc, argv);
    s.info = line.info;
    s.error = line.error;
    if (argc > 0 && argv && argv[0]) s.kit_argv.push_back(argv[0]);
    s.kit_argv.insert(s.kit_argv.end(), line.operands.begin(), line.operands.end());
    // platform_start takes the size less one as argc: "adshow --node=3 5" leaves adshow, 5 and
    // this null, so argc is 2.
    s.kit_argv.push_back(nullptr);
    if (!s.error.empty()) return s;

    if (const auto g = pick(line, door_option_link, environment)) {
        s.link = link_request(g->value, g->source);
        if (!s.link.error.empty()) s.warnings.push_back(s.link.error);
    }
    if (const auto g = pick(line, door_option_dir, environment)) s.dir = g->value;
    // The default is automatic, so a refused value must set cp437 explicitly.
    if (const auto g = pick(line, door_option_charset, environment); g && !caller_charset_parse(g->value, s.charset)) {
        s.charset = CallerCharset::cp437;
        s.warnings.push_back("adshow: " + shown(*g) + ": not cp437, utf8 or auto; the caller gets cp437");
    }
    minutes(pick(line, door_option_idle, environment), s.idle_minutes,
            "10 (0 turns the inactivity limit off)", s.warnings);
    minutes(pick(line, door_option_max_time, environment), s.max_time, "the drop file's minutes", s.warnings);
    const auto log = pick(line, door_option_log, environment);
    s.log = log ? log_target(log->value, log->source) : log_target(std::nullopt);
    if (!s.log.warning.empty()) s.warnings.push_back(std::move(s.log.warning));
    // A moved-from string has no specified content, so it is cleared to leave the warning in one
    // place.
    s.log.warning.clear();
    if (const auto g = pick(line, door_option_node, environment)) {
        std::string error;
        // A bad value leaves the setting as none given (node_setting_parse resets it).
        if (!node_setting_parse(g->value, s.node, error))
            s.warnings.push_back("adshow: " + shown(*g) + ": " + error + "; the node is the board's");
        // Set after the parse, whose reset on a bad value could otherwise wipe it.
        s.node.from = g->source;
    }
    // TERM has no option, so it bypasses pick; unset, it leaves term empty.
    if (environment)
        if (const char* term = environment("TERM")) s.term = term;
    return s;
}
