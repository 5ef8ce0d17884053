// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// How the port list names a port: by the name avrdude opens it by, made from what the serial library
// tells of the port, its name ("ttyUSB0", "COM3") and its system location ("/dev/ttyUSB0", "\\.\COM3").
namespace serial_ports_platform {

#if defined(Q_OS_WIN)
// avrdude opens a Windows port by its COM name ("COM3"), which is what the port list shows.
inline QString name_to_open(const QString &port_name, const QString &) {
    return port_name;
}
#else
// Elsewhere avrdude needs the device path (/dev/ttyUSB0), not the bare name (ttyUSB0). A port that the
// library gives no path for is listed by its name rather than as an empty entry.
inline QString name_to_open(const QString &port_name, const QString &system_location) {
    return system_location.isEmpty() ? port_name : system_location;
}
#endif

} // namespace serial_ports_platform
