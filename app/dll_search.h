// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Has every DLL that the program loads from here on come from its own folder or from Windows' System32,
// never from the working folder or PATH, where anyone may have put a DLL of the name asked for (a
// Downloads folder, a shared one). Called first thing in main(), before Qt loads its plugins and
// Windows' own libraries load theirs. Outside Windows it does nothing.
void restrict_dll_search();
