// SPDX-License-Identifier: MIT
// Who is calling: the drop-file dispatch and its two readers.
#pragma once

void load_drop_file();
void read_door_sys();
void read_dorinfo();
