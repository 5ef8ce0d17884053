// SPDX-License-Identifier: GPL-3.0-or-later
#include "dll_search.h"

#include <windows.h>

void restrict_dll_search() {
    // The DLLs that tavrelle.exe imports are found before main() runs, in its own folder (Qt's, the
    // compiler's runtime) or among Windows' known DLLs; this governs the later loads, by Qt and by
    // Windows' libraries, of names that the working folder or PATH could otherwise answer.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}
