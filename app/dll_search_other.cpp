// SPDX-License-Identifier: GPL-3.0-or-later
// Outside Windows the dynamic loader searches only the paths that the system and the binary name.
#include "dll_search.h"

void restrict_dll_search() {}
