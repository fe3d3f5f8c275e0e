// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "common/command_line.h"
#include "common/version.h"
#include "door/output.h"
#include "door/session.h"
#include "menu/menu.h"
#include "platform/platform.h"
#include "platform/settings.h"

namespace {

// Runs one caller's session from command line to exit. The settings are resolved first, and a bad
// option, a help request or a version request returns from main before the platform or the door is
// started. Otherwise the platform, the session defaults and the door are brought up in that order,
// and the credits and the ad menu run one after the other, each blocking until the caller is done
// with it. The usage text is a plain literal that nothing here ties to the option parsing, so a
// changed switch has to be changed here by hand too.
constexpr const char* usage =
    "usage: adshow [NODE] [/Ddir] [/Nn] [/L] [/B] [--option=VALUE]...\n"
    "The Blorny ANSI ad door: a credits screen, a menu of up to 25 ANSI ads, a thanks screen.\n"
    "Who the caller is comes from the drop file that line 3 of AD.CFG names (DOOR.SYS,\n"
    "DORINFO.DEF, DOOR32.SYS), or LOCAL: the sysop at this terminal, asked for a name.\n"
    "\n"
    "DOS switches (any letter case):\n"
    "  /Ddir                 the folder that holds the drop file\n"
    "  /Nn                   the node number, 1 to 255 (also picks DORINFOn.DEF)\n"
    "  /L                    local session: no drop file, the sysop is asked for a name\n"
    "  /B                    accepted and ignored, as other letters are\n"
    "  NODE                  a number as the first parameter: the node of a local session\n"
    "\n"
    "Options (--option=VALUE or --option VALUE):\n"
    "  --link=VALUE          where the caller is: stdio, socket:FD, tcp:HOST:PORT, unix:PATH,\n"
    "                        listen:[ADDR:]PORT or serial:PATH (:telnet after socket:, tcp:\n"
    "                        or unix: when the stream carries telnet, :telnetd when the door\n"
    "                        is the telnet server and negotiates, as listen: does); wins over\n"
    "                        ADSHOW_LINK and over the drop file's handle\n"
    "  --node=auto|auto:N    the lowest free node from 1 to 16 (or N) when neither /N nor the\n"
    "                        drop file names one; the caller beyond the last is turned away\n"
    "  --dir=PATH            the door's folder: AD.CFG, MAIN.ANS and the ads\n"
    "                        (default: the working directory)\n"
    "  --charset=cp437|utf8|auto\n"
    "                        the caller's terminal; wins over ADSHOW_CHARSET (default: auto\n"
    "                        for a remote ANSI caller, cp437 otherwise)\n"
    "  --idle=MINUTES        end a session after this many minutes without a key\n"
    "                        (0 turns it off; default 10)\n"
    "  --max-time=MINUTES    caps the minutes the drop file gives\n"
    "  --log=PATH|-|none     the door log (default ADSHOW.LOG in the door's folder;\n"
    "                        - is standard error, none turns it off)\n"
    "  -h, --help, /?        show this help and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "Exit codes: 0 the session ended (quit, hang-up, time-out); 1 the door could not start;\n"
    "2 an unknown option (nothing was opened); 255 Ctrl-C or SIGTERM; any other number is the\n"
    "error number of a failed file operation.\n"
    "Environment: ADSHOW_LINK, ADSHOW_CHARSET, ADSHOW_LOG, ADSHOW_NODE, ADSHOW_MONITOR. More in adshow(1).\n";

}  // namespace

int main(int argc, char** argv) {
    // Before platform_start, which installs the signal handlers and takes the terminal: a bad
    // command line opens and writes nothing.
    const DoorSettings settings = settings_resolve(argc, argv, std::getenv);
    // The error is tested before the info requests, so when both are set the error is what gets
    // reported.
    if (!settings.error.empty()) return command_line_fail(settings.error);
    if (settings.info == CommandLine::Info::help) return command_line_print(usage);
    if (settings.info == CommandLine::Info::version) return command_line_print(version_text("adshow"));
    platform_start(settings);
    door_defaults();
    // Set after door_defaults, so the defaults cannot replace it, and before door_start, so the
    // session already carries the name when the door starts.
    session.config_file_name = "AD.CFG";
    door_start();
    door_clear_screen();
    show_credits();
    // Returns only after the caller answers Q or q, and has shown the thanks screen itself by
    // then, so no call to show_thanks belongs here.
    ad_menu();
    door_halt(exit_normal);
}
