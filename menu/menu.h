// SPDX-License-Identifier: MIT
// adshow's own screens: the credits, the ad menu and the thanks screen.
#pragma once

#include "door/text.h"

// The last line the caller typed at the menu: the only state of the menu program.
extern Text menu_answer;

void show_credits();
void ad_menu();
void show_thanks();
