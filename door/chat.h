// SPDX-License-Identifier: MIT
// The sysop chat, run from inside a key wait when the sysop presses ALT-C.
#pragma once

void sysop_chat();
