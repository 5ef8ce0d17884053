// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The catalogue's one platform difference: the name of avrdude's executable. The window library's
// differences sit beside their users (app/*_platform.h, app/avrdude_console_*.cpp); the build's are in
// cmake/platform.cmake.

#include <QtGlobal>

namespace platform {

#if defined(Q_OS_WIN)
// The Windows distribution ships avrdude.exe beside its configuration file. It is built without
// libusb, so it needs no libusb0.dll; it links only Windows' own libraries (HID, SetupAPI, Winsock).
inline constexpr char AVRDUDE_EXECUTABLE_NAME[] = "avrdude.exe";
#else
inline constexpr char AVRDUDE_EXECUTABLE_NAME[] = "avrdude";
#endif

} // namespace platform
