// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial_ports_platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

// stat() of a file past 2 GiB (in /dev/shm) fails with EOVERFLOW on 32-bit Linux without them
// (cmake/platform.cmake).
static_assert(sizeof(off_t) == 8, "built without 64-bit file offsets");

namespace serial_ports_platform {

namespace {

// The path that Qt's serial library opens for a port name: a bare name is a device in /dev.
QString system_location(const QString &port) {
    const bool path = port.startsWith(QLatin1Char('/')) || port.startsWith(QLatin1String("./")) ||
                      port.startsWith(QLatin1String("../"));
    return path ? port : QStringLiteral("/dev/") + port;
}

// A process's directory in /proc is named by its id and nothing else is all digits.
bool is_process_id(const char *name) {
    if (*name == '\0')
        return false;
    for (const char *c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

// Where device nodes live, as a link's text begins: readlink() reads no more of it than this.
constexpr char device_folder[] = {'/', 'd', 'e', 'v', '/'};

// The devices behind a process's descriptors, or none when /proc does not show them to this user.
std::optional<QList<quint64>> open_devices(const std::string &process_dir) {
    const std::string fd_dir = process_dir + "/fd";
    DIR *descriptors = opendir(fd_dir.c_str());
    if (!descriptors)
        return std::nullopt;
    QList<quint64> devices;
    while (const dirent *entry = readdir(descriptors)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = fd_dir + '/' + entry->d_name;
        // stat() would follow the link into whatever file system holds the open file, and one on a
        // hung NFS, SSHFS or FUSE mount would block the window. The link's text is the path the
        // kernel resolved when the file was opened (/dev/ttyACM0 for a port opened through
        // /dev/serial/by-id/..., /dev/pts/3 for a pseudo-terminal; "socket:[...]" or "pipe:[...]"
        // for what has no path), so only what it places in /dev is followed.
        char text[sizeof device_folder];
        const ssize_t length = readlink(link.c_str(), text, sizeof text);
        if (length != ssize_t(sizeof text) || std::memcmp(text, device_folder, sizeof text) != 0)
            continue;
        struct stat file {};
        if (stat(link.c_str(), &file) == 0 && S_ISCHR(file.st_mode))
            devices.append(file.st_rdev);
    }
    closedir(descriptors);
    return devices;
}

} // namespace

QList<qint64> holders_of(quint64 device, const QList<ProcessFiles> &processes, qint64 own_pid) {
    QList<qint64> holders;
    for (const ProcessFiles &process : processes) {
        if (process.pid != own_pid && process.devices && process.devices->contains(device))
            holders.append(process.pid);
    }
    return holders;
}

QList<ProcessFiles> read_process_table() {
    QList<ProcessFiles> table;
    DIR *proc = opendir("/proc");
    if (!proc)
        return table;
    while (const dirent *entry = readdir(proc)) {
        if (!is_process_id(entry->d_name))
            continue;
        table.append(
            {std::strtoll(entry->d_name, nullptr, 10), open_devices(std::string("/proc/") + entry->d_name)});
    }
    closedir(proc);
    return table;
}

bool held_by_another_process(const QString &port) {
    struct stat device {};
    if (stat(QFile::encodeName(system_location(port)).constData(), &device) != 0 || !S_ISCHR(device.st_mode))
        return false;
    return !holders_of(device.st_rdev, read_process_table(), QCoreApplication::applicationPid()).isEmpty();
}

QString lock_file_path(const QString &port) {
    // Qt 6's own folders, in its order; it takes the first that it may read and either already holds
    // the port's lock or may be written.
    static const QStringList folders = {QStringLiteral("/var/lock"),
                                        QStringLiteral("/etc/locks"),
                                        QStringLiteral("/var/spool/locks"),
                                        QStringLiteral("/var/spool/uucp"),
                                        QStringLiteral("/tmp"),
                                        QStringLiteral("/var/tmp"),
                                        QStringLiteral("/var/lock/lockdev"),
                                        QStringLiteral("/run/lock"),
                                        QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    QString name = system_location(port);
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_')).prepend(QLatin1String("/LCK.."));
    for (const QString &folder : folders) {
        const QFileInfo info(folder);
        if (info.isReadable() && (QFileInfo::exists(folder + name) || info.isWritable()))
            return folder + name;
    }
    return {};
}

} // namespace serial_ports_platform
