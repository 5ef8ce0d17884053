// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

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

// The lock file that Qt's serial library takes before it opens the port, and that other programs
// honouring UUCP-style locks take too: "LCK.." and the path, less a leading /dev/, with '_' for '/'
// (LCK..ttyUSB0, LCK..pts_3), in the first lock folder that Qt 6 would use. Names are by path: a link
// to the device has a lock of its own, which is why the holder scan goes by device. Empty where none
// is taken: off Linux (Windows itself lets a port open only once), and where no lock folder may be
// written, in which case Qt's serial library does not open the port either.
QString lock_file_path(const QString &port);

// Whether a process other than this one has the port open. On Linux this is the holder scan; elsewhere
// it is false: Windows itself refuses a second open of a port, and other systems are not scanned.
bool held_by_another_process(const QString &port);

#if defined(Q_OS_LINUX)
// What the holder scan knows of one process.
struct ProcessFiles {
    qint64 pid = 0;
    // The device numbers (st_rdev) of the character devices it has open; none when its descriptors
    // could not be read: another user's process, or one that ended during the scan.
    std::optional<QList<quint64>> devices;
};

// The processes of the table, other than own_pid, that have the device open, in the table's order. A
// process whose descriptors could not be read holds nothing that the user may see.
QList<qint64> holders_of(quint64 device, const QList<ProcessFiles> &processes, qint64 own_pid);

// Every process in /proc, with what its descriptors show, as fuser reads them.
QList<ProcessFiles> read_process_table();
#endif

} // namespace serial_ports_platform
