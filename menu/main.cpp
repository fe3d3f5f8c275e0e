// SPDX-License-Identifier: MIT
#include "door/output.h"
#include "door/session.h"
#include "menu/menu.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform_start(argc, argv);
    door_defaults();
    session.config_file_name = "AD.CFG";
    door_start();
    door_clear_screen();
    show_credits();
    ad_menu();
    door_halt(exit_normal);
}
