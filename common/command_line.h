// SPDX-License-Identifier: MIT
// The command line of every program here, read the same way: GNU long options from a table of the
// program's own (--name, --name=value, --name value), -h and --help, --version, "--" to end the
// options; everything else stays an operand, in order. An option that is not in the table is an
// error before the program does anything. No system header and nothing of the door: adsetup uses
// it without the kit.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// One long option of a program.
struct OptionSpec {
    std::string_view name;  // without the leading "--"
    bool takes_value;       // --name=VALUE or --name VALUE; otherwise a flag
    int id;                 // the program's own number for it
    // The environment variable a board may set instead, where it can set nothing else; the
    // option wins. Empty: none.
    std::string_view environment = {};
};

struct CommandLineRules {
    std::string_view program;             // for the error line
    std::span<const OptionSpec> options;  // besides --help, -h and --version, which every program has
    // Words that start with one "-" (other than "-h" and "-" alone) are operands rather than
    // unknown options: the door passes them to its DOS parameters as it always did.
    bool dash_words_are_operands = false;
    // An operand that also asks for help (the door's "/?"); it stays an operand.
    std::string_view help_operand;
};

struct GivenOption {
    int id;
    std::string value;  // what followed "=" or the next argument; empty for a flag
};

struct CommandLine {
    enum class Info { none, help, version };
    Info info = Info::none;            // the first of --help, -h, --version (and help_operand)
    std::vector<GivenOption> options;  // in the order given
    std::vector<char*> operands;       // the other arguments, in order
    std::string error;                 // set when the line is bad: one line, and exit code 2
};

// argv[0] is the program's own name and is not looked at.
CommandLine command_line_parse(const CommandLineRules& rules, int argc, char** argv);

// Exit code of a usage error: it comes before anything is opened or written.
constexpr int exit_usage = 2;

// Writes a help or version text to standard output; the exit code: 0, or 1 when it could not be
// written (a closed pipe, a full disk).
int command_line_print(std::string_view text);
// Writes the error as one line on standard error; returns exit_usage.
int command_line_fail(std::string_view error);
