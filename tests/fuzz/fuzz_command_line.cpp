// SPDX-License-Identifier: MIT
// The command-line reader and the door's settings over arbitrary arguments and environment: the
// input is split at NUL bytes into words; the first few are the environment's values, the rest the
// arguments. Whatever comes, a fault is one line that cannot act on a terminal, every argument is
// an option, its value or an operand, in order, and every warning is one such line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "platform/settings.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_command_line: %s\n", what);
        std::abort();
    }
}

bool one_inert_line(const std::string& s) {
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

enum : int { opt_value, opt_flag };
constexpr OptionSpec options[] = {{"value", true, opt_value}, {"flag", false, opt_flag}};

constexpr const char* variables[] = {"ADSHOW_LINK", "ADSHOW_CHARSET", "ADSHOW_LOG", "TERM"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) words.emplace_back();
        else words.back() += static_cast<char>(data[i]);
    }
    std::vector<std::string> env;
    while (env.size() < std::size(variables) && words.size() > 1) {
        env.push_back(words.front());
        words.erase(words.begin());
    }
    words.insert(words.begin(), "prog");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    for (const bool dos : {false, true}) {
        const CommandLineRules rules = {.program = "prog", .options = options, .dash_words_are_operands = dos,
                                        .help_operand = dos ? "/?" : ""};
        const CommandLine line = command_line_parse(rules, argc, argv.data());
        check(one_inert_line(line.error), "an error that is not one inert line");
        if (!line.error.empty()) continue;
        std::size_t words_used = line.operands.size();
        words_used += line.options.size();  // each took its word (a value option perhaps the next too)
        check(words_used <= words.size() - 1, "more options and operands than arguments");
        // The operands keep their order.
        std::size_t at = 1;
        for (char* operand : line.operands) {
            while (at < words.size() && argv[at] != operand) ++at;
            check(at < words.size(), "an operand out of order or not an argument");
            ++at;
        }
    }

    const DoorSettings s = settings_resolve(argc, argv.data(), [&env](const char* name) -> const char* {
        for (std::size_t i = 0; i < env.size(); ++i)
            if (std::string(name) == variables[i]) return env[i].c_str();
        return nullptr;
    });
    check(one_inert_line(s.error), "a settings error that is not one inert line");
    check(!s.kit_argv.empty() && s.kit_argv.back() == nullptr, "the kit's parameters not ended");
    for (const std::string& w : s.warnings) check(one_inert_line(w), "a warning that is not one inert line");
    check(s.warnings.size() <= door_option_count, "more warnings than settings");
    check(s.link.parsed.has_value() != !s.link.error.empty() || !s.link.given(), "a link both good and bad");
    return 0;
}
