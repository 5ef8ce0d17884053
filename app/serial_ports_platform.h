// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// How the port list names a port: by the name avrdude opens it by.
namespace serial_ports_platform {

#if defined(Q_OS_WIN)
// avrdude opens a Windows port by its COM name ("COM3"), which is what the port list shows.
inline constexpr bool PORTS_OPEN_BY_DEVICE_PATH = false;
#else
// Elsewhere avrdude needs the device path (/dev/ttyUSB0), not the bare name (ttyUSB0).
inline constexpr bool PORTS_OPEN_BY_DEVICE_PATH = true;
#endif

} // namespace serial_ports_platform
