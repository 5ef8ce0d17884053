// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

#ifdef Q_OS_WIN

// A COM port that the Windows suite's Wine prefix maps to /dev/ptmx: every open of it is a new
// pseudo-terminal, which Wine's serial layer configures as it would a board's port.
class Pty {
public:
    const QString &path() const { return port; }

private:
    QString port = QStringLiteral(WINE_TERMINAL_PORT);
};

// The port under a name of the test's choosing where the system lets a port have one; a COM port has
// the name that Windows gives it.
inline QString port_named(const Pty &pty, const QString &) {
    return pty.path();
}

// Windows tells a test nothing of who opens a port: there is no watch to have, and the watch that
// watch_opens() starts stays empty.
class OpenWatch {
public:
    OpenWatch() = delete;
    bool opened() { return false; }
};

inline void watch_opens(std::optional<OpenWatch> &, const QString &) {}

#else

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <unistd.h>

// A pseudo-terminal standing in for a board's serial port; the test keeps the master side.
class Pty {
public:
    Pty() {
        char name[128] = {};
        int slave = -1;
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            qFatal("openpty failed");
        ::close(slave);
        slave_path = QString::fromLocal8Bit(name);
    }
    ~Pty() { ::close(master); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    const QString &path() const { return slave_path; }

private:
    int master = -1;
    QString slave_path;
};

// The port under a name of the test's choosing (a link to it), empty where none could be made.
inline QString port_named(const Pty &pty, const QString &name) {
    return QFile::link(pty.path(), name) ? name : QString();
}

// Tells whether anything opened a file since the watch began (the port probe, avrdude).
class OpenWatch {
public:
    explicit OpenWatch(const QString &path)
        : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd < 0 || inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN) < 0)
            qFatal("cannot watch %s", qPrintable(path));
    }
    ~OpenWatch() { ::close(fd); }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool opened() {
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(fd, events, sizeof events);
        seen = seen || got > 0;
        return seen;
    }

private:
    int fd;
    bool seen = false;
};

// Starts watching the port's opens in WATCH, where the system tells of them (Linux, through inotify).
inline void watch_opens(std::optional<OpenWatch> &watch, const QString &port) {
    watch.emplace(port);
}

// Another program that holds the port open: through the serial library, which takes the port's lock,
// or with a plain open() that takes none, as avrdude does.
class PortHolder {
public:
    enum class Lock { taken, none };

    PortHolder(const QString &hold_port_program, const QString &port, Lock lock = Lock::taken) {
        holder.setProgram(hold_port_program);
        holder.setArguments(lock == Lock::taken ? QStringList{port}
                                                : QStringList{QStringLiteral("--no-lock"), port});
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start();
        while (!holder.canReadLine() && holder.waitForReadyRead(10000)) {
        }
        held = holder.readLine().trimmed() == "held";
    }
    ~PortHolder() {
        holder.closeWriteChannel();
        if (!holder.waitForFinished(10000))
            holder.kill();
        holder.waitForFinished();
    }
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;

    bool holds() const { return held; }

private:
    QProcess holder;
    bool held = false;
};

#endif
