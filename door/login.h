// SPDX-License-Identifier: MIT
// The sysop runs the door at the local console and gives a name.
#pragma once

void local_login();
