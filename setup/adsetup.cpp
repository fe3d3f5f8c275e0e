// SPDX-License-Identifier: MIT
// adsetup: asks for the board's name, the sysop's name and the locked port rate,
// then rewrites the door's configuration file with them. All three answers are
// taken before the file is touched, so a run broken off leaves the old file whole.

#include "setup.h"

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

int main() {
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
