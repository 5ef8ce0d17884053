// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every difference between the platforms that the program itself knows of lives here; the build's
// side of it (executable type, deployment, packaging) lives in cmake/platform.cmake.

#include <QtGlobal>

namespace platform {

#if defined(Q_OS_WIN)
// The Windows distribution ships avrdude.exe beside its configuration file; it is built for serial
// programmers only, so it needs no libusb0.dll.
inline constexpr char AVRDUDE_EXECUTABLE_NAME[] = "avrdude.exe";
// Qt's accessible combo box is named by its label on Windows, and tells its text as its value.
inline constexpr bool ACCESSIBLE_COMBO_NAME_IS_ITS_TEXT = false;
#else
inline constexpr char AVRDUDE_EXECUTABLE_NAME[] = "avrdude";
// Elsewhere (AT-SPI, macOS) its name is its text, and the label comes as a relation.
inline constexpr bool ACCESSIBLE_COMBO_NAME_IS_ITS_TEXT = true;
#endif

} // namespace platform
