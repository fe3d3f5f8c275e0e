// SPDX-License-Identifier: MIT
// adsetup: asks for the board's name, the sysop's name and the locked port rate,
// then rewrites the door's configuration file with them. All three answers are
// taken before the file is touched, so a run broken off leaves the old file whole.

#include "setup.h"

#include "common/command_line.h"
#include "common/version.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

void setup_report(const std::string& file, const char* operation, int err) {
    std::fprintf(stderr, "adsetup: %s: %s: %s\n", file.c_str(), operation, std::strerror(err));
    std::fflush(stderr);
}

void setup_fail(const std::string& file, const char* operation, int err) {
    setup_report(file, operation, err);
    std::exit(err != 0 ? err : 1);
}

void setup_fail_text(const std::string& text, int code) {
    // The prompt stands on the terminal without a line end; start the message on a line of its own.
    if (isatty(STDOUT_FILENO) == 1) {
        [[maybe_unused]] const ssize_t n = write(STDOUT_FILENO, "\n", 1);
    }
    std::fprintf(stderr, "adsetup: %s\n", text.c_str());
    std::fflush(stderr);
    std::exit(code);
}

namespace {

constexpr const char* usage =
    "usage: adsetup\n"
    "Rewrites the door's configuration file, AD.CFG in the current directory (the name in any\n"
    "letter case), from three questions: the board's name, the sysop's name and the locked port\n"
    "rate (0, 2400, 4800, 9600, 19200, 38400, 57600 or 115200; 0 if the ports are not locked).\n"
    "Line 3 (the drop-file type) is kept when it names one (LOCAL, DOOR.SYS, DORINFO.DEF or\n"
    "DOOR32.SYS, any letter case) and written as DOOR.SYS otherwise. The file must already be\n"
    "there (copy it from the examples); nothing changes until all three answers are in. Answers\n"
    "may be piped in, one a line.\n"
    "\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit codes: 0 done; 2 no AD.CFG here, or an unknown option; 1 input ended early or the name\n"
    "is ambiguous; any other number is the error number of a failed file operation. More in\n"
    "adsetup(1).\n";

// Parameters that are no long option were always ignored ("-x" too); they still are.
constexpr CommandLineRules setup_rules = {
    .program = "adsetup", .options = {}, .dash_words_are_operands = true, .help_operand = {}};

}  // namespace

int main(int argc, char** argv) {
    // Other parameters are ignored, as they always were; an unknown --option is refused before
    // the file is looked at.
    const CommandLine line = command_line_parse(setup_rules, argc, argv);
    if (!line.error.empty()) return command_line_fail(line.error);
    if (line.info == CommandLine::Info::help) return command_line_print(usage);
    if (line.info == CommandLine::Info::version) return command_line_print(version_text("adsetup"));

    // A closed output pipe is reported as a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    ConfigFile cfg;
    config_find(cfg);

    static constexpr const char* prompts[3] = {
        "BBS Name:",
        "Sysop Name:",
        "Locked Baud Rate 0 If You Do Not Lock Your Ports:",
    };
    Answer answers[3];
    for (int i = 0; i < 3; ++i) {
        console_prompt(prompts[i]);
        if (!console_read_answer(answers[i]))
            setup_fail_text("input ended before all three answers were given; " + cfg.shown +
                                " left unchanged",
                            1);
    }

    config_replace(cfg, answers);
    return 0;
}
