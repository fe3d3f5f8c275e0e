// SPDX-License-Identifier: MIT
// The command-line reader every program shares: long options from a table, values with "=" or as
// the next argument, -h, --help, --version, "--", and a clear error for anything not in the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/command_line.h"

namespace {

// Feeds argument lists to command_line_parse and compares the outcome with tables of expected
// results. Two rule sets share one option table, so the tables show what the rules change. read()
// builds an argv as main would get it, runs the parser and turns the result into plain strings.
// One test takes lists that parse without an error, the other checks the exact text of the error.
enum : int { opt_value, opt_flag };
constexpr OptionSpec options[] = {{"value", true, opt_value}, {"flag", false, opt_flag}};
constexpr CommandLineRules strict = {
    .program = "tool", .options = options, .dash_words_are_operands = false, .help_operand = {}};
// Here -5 or -x becomes an operand, where the strict rules report an unknown option. Long options
// and -h are handled the same under both.
constexpr CommandLineRules dos = {.program = "door", .options = options, .dash_words_are_operands = true,
                                  .help_operand = "/?"};

// The parser returns operands as char pointers. Copying them into strings keeps a Read valid after
// read() has dropped its argument list.
struct Read {
    CommandLine::Info info;
    std::vector<std::string> given;     // "id=value"
    std::vector<std::string> operands;
    std::string error;
};

// Takes args by value because it inserts a program name. That comes before the pointers are
// collected, since an insert can move the strings.
Read read(const CommandLineRules& rules, std::vector<std::string> args) {
    args.insert(args.begin(), "prog");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null is not counted in argc, as in main.
    argv.push_back(nullptr);
    const CommandLine line = command_line_parse(rules, static_cast<int>(args.size()), argv.data());
    Read r{line.info, {}, {}, line.error};
    // A flag has an empty value, so --flag becomes "1=", while --value=a=b becomes "0=a=b".
    for (const GivenOption& o : line.options) r.given.push_back(std::to_string(o.id) + "=" + o.value);
    for (char* o : line.operands) r.operands.emplace_back(o);
    return r;
}

using Info = CommandLine::Info;
using Strings = std::vector<std::string>;

TEST(CommandLine, OptionsValuesAndOperands) {
    struct Case {
        const char* what;
        const CommandLineRules& rules;
        Strings args;
        Info info;
        Strings given;
        Strings operands;
    };
    // Only the first "=" separates name and value. An option that needs a value takes the next
    // word even if it looks like an option, so "--value --flag" gives one entry, "0=--flag", and
    // the flag is not set.
    const Case cases[] = {
        {"nothing", strict, {}, Info::none, {}, {}},
        {"value after =", strict, {"--value=a=b"}, Info::none, {"0=a=b"}, {}},
        {"empty value", strict, {"--value="}, Info::none, {"0="}, {}},
        {"value as the next argument", strict, {"--value", "stdio", "x"}, Info::none, {"0=stdio"}, {"x"}},
        {"the next argument whatever it is", strict, {"--value", "--flag"}, Info::none, {"0=--flag"}, {}},
        {"each given, in order", strict, {"--flag", "--value=1", "--value=2"}, Info::none,
         {"1=", "0=1", "0=2"}, {}},
        {"operands keep their order", strict, {"b", "--flag", "a", "-"}, Info::none, {"1="}, {"b", "a", "-"}},
        {"-- ends the options", strict, {"--", "--hepl", "-h", "--version"}, Info::none, {},
         {"--hepl", "-h", "--version"}},
        {"-h", strict, {"-h"}, Info::help, {}, {}},
        {"--help", strict, {"x", "--help"}, Info::help, {}, {"x"}},
        {"--version", strict, {"--version"}, Info::version, {}, {}},
        {"the first of them counts", strict, {"--version", "-h"}, Info::version, {}, {}},
        {"DOS words stay operands", dos, {"2", "/L", "-5", "-x", "/N3"}, Info::none, {},
         {"2", "/L", "-5", "-x", "/N3"}},
        {"/? asks for help and stays", dos, {"/?"}, Info::help, {}, {"/?"}},
        {"-h is help for the door too", dos, {"-h"}, Info::help, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = read(c.rules, c.args);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.info, c.info);
        EXPECT_EQ(r.given, c.given);
        EXPECT_EQ(r.operands, c.operands);
    }
}

// One line naming what is wrong and where help is; nothing after the fault is read.
TEST(CommandLine, FaultsAreOneLine) {
    struct Case {
        const CommandLineRules& rules;
        Strings args;
        std::string error;
    };
    // A fault wins over an earlier --help. An ESC byte from the argument appears in the message as
    // the four characters \x1B, so it cannot steer the terminal. "---" is an unknown option, not
    // the end marker "--".
    const Case cases[] = {
        {strict, {"--hepl"}, "tool: unknown option --hepl (try tool --help)"},
        {dos, {"--charest=utf8"}, "door: unknown option --charest (try door --help)"},
        {strict, {"--help", "--frob"}, "tool: unknown option --frob (try tool --help)"},
        {strict, {"-x"}, "tool: unknown option -x (try tool --help)"},
        {strict, {"--value"}, "tool: --value needs a value (--value=VALUE) (try tool --help)"},
        {strict, {"--flag=1"}, "tool: --flag takes no value (try tool --help)"},
        {strict, {"--help=me"}, "tool: --help takes no value (try tool --help)"},
        {strict, {"--\x1b[2J"}, "tool: unknown option --\\x1B[2J (try tool --help)"},
        {strict, {"--"}, ""},
        {strict, {"---"}, "tool: unknown option --- (try tool --help)"},
    };
    for (const Case& c : cases) {
        const Read r = read(c.rules, c.args);
        // The trace uses args[0], so each row needs at least one argument.
        EXPECT_EQ(r.error, c.error) << c.args[0];
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
}

}  // namespace
