// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the window's icon comes from: the program's own icon, rendered from
// packaging/org.tavrelle.tavrelle.svg at build time, either way.

#include <QtGlobal>

namespace window_icon_platform {

#if defined(Q_OS_WIN)
// Windows gives every window of tavrelle.exe the executable's icon resource (IDI_ICON1), made from the
// same SVG, in each size the taskbar and Alt+Tab ask for.
inline constexpr bool SET_BY_THE_WINDOW = false;
#else
// An X11 window manager shows the icon that the window carries (_NET_WM_ICON, which Qt sets from the
// window's icon); a program run from its source has no installed desktop entry to take one from, so
// the taskbar and Alt+Tab would show a generic one.
inline constexpr bool SET_BY_THE_WINDOW = true;
#endif

} // namespace window_icon_platform
