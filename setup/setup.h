// SPDX-License-Identifier: MIT
// adsetup: the door's setup utility. It shares only the AD.CFG format with the door.
#pragma once

#include <cstddef>
#include <string>

constexpr std::size_t answer_max = 255;

struct Answer {
    std::size_t len = 0;
    char data[answer_max] = {};
};

// The configuration file that will be replaced, as found before the questions.
struct ConfigFile {
    std::string shown;    // name as found in the current directory, for messages
    std::string target;   // the regular file that gets replaced (a link's target when shown is a link)
    std::string dir;      // directory holding target; the new file is made there
    std::string base;     // last component of target
    unsigned mode = 0;    // permission bits kept on the new file
    unsigned uid = 0;
    unsigned gid = 0;
    std::string drop_type;  // line 3 to write: the old one when it names a type, else DOOR.SYS
};

// Error reports: one line on stderr. setup_fail also ends the program with code.
void setup_report(const std::string& file, const char* operation, int err);
[[noreturn]] void setup_fail(const std::string& file, const char* operation, int err);
[[noreturn]] void setup_fail_text(const std::string& text, int code);

// Console: prompts on stdout, answers from stdin.
void console_prompt(const char* text);
bool console_read_answer(Answer& answer);   // false: input ended before a line began

// File: find and check before the questions, replace in one step after them.
void config_find(ConfigFile& cfg);
void config_replace(const ConfigFile& cfg, const Answer answers[3]);
