// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board for a Windows test under Wine. The simulator is a Linux program; Wine starts it
// when asked but gives no handle to it, so board-host.sh runs it with everything in files
// in the board's folder, which this side reads through Wine's view of the Linux file system.

#include "board_sim.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <windows.h>

namespace {

// The Linux path of a Windows one, as Wine itself maps it.
QString unix_path(const QString &windows_path) {
    using Convert = char *(CDECL *)(LPCWSTR);
    static const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        qFatal("not running under Wine");
    char *path = convert(reinterpret_cast<LPCWSTR>(windows_path.utf16()));
    if (!path)
        qFatal("no Linux path for %s", qPrintable(windows_path));
    const QString converted = QString::fromUtf8(path);
    HeapFree(GetProcessHeap(), 0, path);
    return converted;
}

QString environment(const char *name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        qFatal("%s is not set: the Windows suite's prefix is not made", name);
    return value;
}

// Polls a condition until it holds or the time is up: nothing of the Linux side can be waited on.
template <typename Condition> bool poll_until(Condition condition, int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

BoardSim::~BoardSim() {
    if (running())
        stop();
}

bool BoardSim::host(const QStringList &arguments) {
    return QProcess::startDetached(QStringLiteral("Z:/bin/bash"),
                                   QStringList{QStringLiteral(BOARD_HOST_SCRIPT)} + arguments);
}

// In the run's folder, where the end of the run finds a board that a dying test left running.
QString BoardSim::folder_template() {
    return QStringLiteral("Z:") + environment("TAVRELLE_WINE_RUN_DIR") + QStringLiteral("/board-XXXXXX");
}

bool BoardSim::start(int timeout_ms) {
    if (!dir.isValid()) {
        error_text = QStringLiteral("cannot make a temporary folder: %1").arg(dir.errorString());
        return false;
    }
    QStringList simulator{executable, QStringLiteral("--bootloader"), unix_path(bootloader_hex)};
    if (baud_check == BaudCheck::on)
        simulator << QStringLiteral("--baud-check");
    const QString link = environment("TAVRELLE_WINE_BOARD_LINK");
    if (!host(QStringList{QStringLiteral("start"), unix_path(dir.path()), link} + simulator)) {
        error_text = QStringLiteral("cannot start %1 under Wine").arg(QStringLiteral(BOARD_HOST_SCRIPT));
        return false;
    }
    // The simulator reports its port, or ends.
    const QString ready = host_file(QStringLiteral("ready"));
    poll_until([&] { return QFile::exists(ready) || QFile::exists(host_file(QStringLiteral("status"))); },
               timeout_ms);
    if (!QFile::exists(ready) || !running()) {
        error_text = QStringLiteral("%1 never reported its port: %2").arg(executable, diagnostics());
        return false;
    }
    port_path = environment("TAVRELLE_WINE_BOARD_PORT");
    return true;
}

bool BoardSim::running() const {
    return QFile::exists(host_file(QStringLiteral("pid"))) &&
           !QFile::exists(host_file(QStringLiteral("status")));
}

qint64 BoardSim::process_id() const {
    QFile pid(host_file(QStringLiteral("pid")));
    return pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toLongLong() : 0;
}

bool BoardSim::stop(int timeout_ms) {
    if (!running()) {
        error_text = QStringLiteral("the simulator was not running: %1").arg(diagnostics());
        return false;
    }
    if (!host({QStringLiteral("stop"), unix_path(dir.path())}) ||
        !poll_until([&] { return !running(); }, timeout_ms)) {
        error_text = QStringLiteral("the simulator did not stop on SIGTERM");
        return false;
    }
    read_output();
    QFile out(host_file(QStringLiteral("out")));
    if (out.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : out.readAll().split('\n')) {
            if (line.startsWith("host-bytes "))
                host_byte_count = line.mid(11).trimmed().toLongLong();
        }
    }
    QFile status(host_file(QStringLiteral("status")));
    const QByteArray code = status.open(QIODevice::ReadOnly) ? status.readAll().trimmed() : QByteArray("?");
    if (code != "0") {
        error_text =
            QStringLiteral("the simulator exited with %1: %2").arg(QString::fromLatin1(code), diagnostics());
        return false;
    }
    return true;
}

bool BoardSim::wait_for_edges(qsizetype count, int timeout_ms) {
    return poll_until(
        [&] {
            read_output();
            return edges.size() >= count;
        },
        timeout_ms);
}

QString BoardSim::diagnostics() {
    QFile err(host_file(QStringLiteral("err")));
    if (err.open(QIODevice::ReadOnly))
        stderr_text = err.readAll();
    return QString::fromLocal8Bit(stderr_text);
}

// The log holds one "CYCLES LEVEL" line per application edge of PB7; the last line may be half written.
void BoardSim::read_output() {
    QFile log(host_file(QStringLiteral("pb7")));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(pb7_read))
        return;
    pending += log.readAll();
    pb7_read = log.pos();
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        bool ok = false;
        const quint64 cycle = line.split(' ').value(0).toULongLong(&ok);
        if (ok)
            edges << cycle;
    }
}
