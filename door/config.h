// SPDX-License-Identifier: MIT
// AD.CFG and the command-line switches.
#pragma once

void read_config();
void parse_command_line();
