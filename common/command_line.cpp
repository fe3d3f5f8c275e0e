// SPDX-License-Identifier: MIT
#include "common/command_line.h"

#include <cstdio>

#include "common/printable.h"

namespace {

// Reads the arguments once, left to right, sorting them into info, options or operands, with the
// options looked up by name in the caller's table and recorded by id. Parsing prints nothing: a
// fault comes back in error. command_line_print and command_line_fail do the writing and return
// the exit code.
constexpr std::string_view help_name = "help";
constexpr std::string_view version_name = "version";

const OptionSpec* find_option(const CommandLineRules& rules, std::string_view name) {
    for (const OptionSpec& o : rules.options)
        if (o.name == name) return &o;
    return nullptr;
}

// Keeps the first request: --version followed by --help stays version.
void note_info(CommandLine& line, CommandLine::Info info) {
    if (line.info == CommandLine::Info::none) line.info = info;
}

}  // namespace

CommandLine command_line_parse(const CommandLineRules& rules, int argc, char** argv) {
    CommandLine line;
    const std::string program(rules.program);
    // The first fault ends the reading: what follows it may mean something else entirely.
    auto fail = [&](std::string_view what) {
        // The copy returned still holds the options and operands read before the fault, so error
        // has to be looked at first.
        line.error = program + ": " + std::string(what) + " (try " + program + " --help)";
        return line;
    };
    bool options_end = false;
    for (int i = 1; i < argc && argv; ++i) {
        char* arg = argv[i];
        if (!arg) continue;
        const std::string_view a(arg);
        if (options_end) {
            line.operands.push_back(arg);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        if (a == "-h") {
            note_info(line, CommandLine::Info::help);
            continue;
        }
        // The size test comes first so that a[1] exists when it is read; it also makes an empty
        // argument and a lone - operands.
        if (a.size() < 2 || a[0] != '-' || (a[1] != '-' && rules.dash_words_are_operands)) {
            if (!rules.help_operand.empty() && a == rules.help_operand) note_info(line, CommandLine::Info::help);
            line.operands.push_back(arg);
            continue;
        }
        if (a[1] != '-') return fail("unknown option " + printable_text(a));

        const std::string_view body = a.substr(2);
        const std::size_t eq = body.find('=');
        // With no = in the body, eq is npos and the name is all of it; --run=5 gives run.
        const std::string_view name = body.substr(0, eq);
        const bool has_value = eq != std::string_view::npos;
        const std::string shown = "--" + printable_text(name);
        if (name == help_name || name == version_name) {
            if (has_value) return fail(shown + " takes no value");
            note_info(line, name == help_name ? CommandLine::Info::help : CommandLine::Info::version);
            continue;
        }
        const OptionSpec* option = find_option(rules, name);
        if (!option) return fail("unknown option " + shown);
        if (!option->takes_value) {
            if (has_value) return fail(shown + " takes no value");
            line.options.push_back({option->id, {}});
            continue;
        }
        if (has_value) {
            line.options.push_back({option->id, std::string(body.substr(eq + 1))});
        } else if (i + 1 < argc && argv[i + 1]) {
            // Takes the next argument whatever it looks like, even -- or --help, and steps past
            // it.
            line.options.push_back({option->id, argv[++i]});
        } else {
            return fail(shown + " needs a value (" + shown + "=VALUE)");
        }
    }
    return line;
}

int command_line_print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // stdout is buffered, so a failed write may show only at the flush.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int command_line_fail(std::string_view error) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(error.size()), error.data());
    std::fflush(stderr);
    return exit_usage;
}
