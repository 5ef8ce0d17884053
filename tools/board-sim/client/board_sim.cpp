// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_sim.h"

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>

// Runs the simulator as a child process on non-Windows builds and checks what it leaves behind.
// start() launches it and waits for the port name; from then on read_output() sorts stdout into
// edge times and a byte count, which the other methods fetch by calling it. The flash image comes
// from a file in the temporary folder, readable only once stop() has ended the process. The free
// functions share no state with the board: they build the expected image from HEX files, compare
// it with the dump and turn edge times into seconds.
BoardSim::BoardSim(const QString &executable, BaudCheck baud_check)
    : executable(executable)
    , baud_check(baud_check) {}

QByteArray BoardSim::flash_dump() const {
    QFile file(dir.filePath(QStringLiteral("flash.bin")));
    // A running simulator yields an empty array, so a dump is never read while it may still be
    // written.
    if (running() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QList<quint64> BoardSim::pb7_edges() {
    // Takes in lines that have arrived since the last call, without waiting for more.
    read_output();
    return edges;
}

#ifndef Q_OS_WIN

BoardSim::~BoardSim() {
    if (running()) {
        process.kill();
        process.waitForFinished();
    }
}

bool BoardSim::start(int timeout_ms) {
    if (!dir.isValid()) {
        error_text = QStringLiteral("cannot make a temporary folder: %1").arg(dir.errorString());
        return false;
    }
    // The "-" sends the edge log to stdout, where read_output() expects it after the port line.
    QStringList args{QStringLiteral("--bootloader"), bootloader_hex, QStringLiteral("--pb7-log"),
                     QStringLiteral("-")};
    if (baud_check == BaudCheck::on)
        args << QStringLiteral("--baud-check");
    args << dir.filePath(QStringLiteral("flash.bin"));
    process.start(executable, args);
    if (!process.waitForStarted(timeout_ms)) {
        error_text = QStringLiteral("cannot start %1: %2").arg(executable, process.errorString());
        return false;
    }
    // The port wait gets a full timeout_ms of its own, on top of the time the launch took.
    const QDeadlineTimer deadline(timeout_ms);
    while (port_path.isEmpty()) {
        // False on a timeout and also when the process ends early. After a timeout the simulator
        // is still running, and the destructor kills it.
        if (!process.waitForReadyRead(int(deadline.remainingTime()))) {
            error_text = QStringLiteral("%1 never reported its port: %2").arg(executable, diagnostics());
            return false;
        }
        read_output();
    }
    return true;
}

bool BoardSim::stop(int timeout_ms) {
    if (!running()) {
        error_text = QStringLiteral("the simulator was not running: %1").arg(diagnostics());
        return false;
    }
    process.terminate();
    if (!process.waitForFinished(timeout_ms)) {
        error_text = QStringLiteral("the simulator did not stop on SIGTERM");
        process.kill();
        process.waitForFinished();
        return false;
    }
    // The last edges and the host-bytes line can arrive just before exit, so the rest of stdout is
    // parsed before the exit status is judged.
    read_output();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error_text =
            QStringLiteral("the simulator exited with %1: %2").arg(process.exitCode()).arg(diagnostics());
        return false;
    }
    return true;
}

bool BoardSim::running() const {
    return process.state() != QProcess::NotRunning;
}

qint64 BoardSim::process_id() const {
    return process.processId();
}

bool BoardSim::wait_for_edges(qsizetype count, int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    // Output already buffered would not wake waitForReadyRead(), so it is counted first. The count
    // covers all edges since start(), not just new ones.
    read_output();
    while (edges.size() < count) {
        if (!process.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        read_output();
    }
    return true;
}

QString BoardSim::diagnostics() {
    // Reading drains the process's buffer, so the text is accumulated and each call returns all of
    // it.
    stderr_text += process.readAllStandardError();
    return QString::fromLocal8Bit(stderr_text);
}

// stdout carries the port path first, then one "CYCLES LEVEL" line per application edge of PB7.
void BoardSim::read_output() {
    // A chunk may end mid-line; the tail stays in pending until its newline comes. "160" followed
    // by "0 1\n" gives one edge at 1600.
    pending += process.readAllStandardOutput();
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        if (port_path.isEmpty()) {
            port_path = QString::fromLocal8Bit(line);
            continue;
        }
        if (line.startsWith("host-bytes ")) {
            host_byte_count = line.mid(11).toLongLong();
            continue;
        }
        bool ok = false;
        const quint64 cycle = line.split(' ').value(0).toULongLong(&ok);
        if (ok)
            edges << cycle;
    }
}

#endif

namespace {

QByteArray fail(QString *error, const QString &text) {
    if (error)
        *error = text;
    return {};
}

} // namespace

QByteArray flash_from_hex(const QString &hex_path, QString *error) {
    QFile file(hex_path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot read %1: %2").arg(hex_path, file.errorString()));
    QByteArray flash(BoardSim::flash_size, char(0xFF));
    quint32 base = 0;
    int line_no = 0;
    while (!file.atEnd()) {
        ++line_no;
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QString where = QStringLiteral("%1:%2").arg(hex_path).arg(line_no);
        // The shortest record is a colon and ten digits: count, two address bytes, type and
        // checksum. Whole bytes after the colon make the length odd.
        if (!line.startsWith(':') || line.size() % 2 != 1 || line.size() < 11)
            return fail(error, where + QStringLiteral(": not an Intel HEX record"));
        const QByteArray bytes = QByteArray::fromHex(line.mid(1));
        // fromHex() skips characters that are not hex digits, so converting back and comparing
        // lengths exposes them.
        if (bytes.toHex().size() != line.size() - 1)
            return fail(error, where + QStringLiteral(": not an Intel HEX record"));
        const auto byte = [&](qsizetype i) { return quint8(bytes[i]); };
        const int count = byte(0);
        if (bytes.size() != count + 5)
            return fail(error, where + QStringLiteral(": wrong length"));
        quint8 sum = 0;
        for (char b : bytes)
            sum += quint8(b);
        // The checksum byte brings the sum to 0 modulo 256: for 04 00 00 00 01 02 03 04 F2, 0x0E +
        // 0xF2 = 0x100.
        if (sum != 0)
            return fail(error, where + QStringLiteral(": bad checksum"));
        const quint32 offset = quint32(byte(1)) << 8 | byte(2);
        switch (byte(3)) {
        case 0x00:
            if (base + offset + count > quint32(flash.size()))
                return fail(error, where + QStringLiteral(": data beyond the 256 KiB flash"));
            for (int i = 0; i < count; ++i)
                flash[base + offset + i] = char(byte(4 + i));
            break;
        case 0x01:
            return flash;
        case 0x02:
        case 0x04:
            if (count != 2)
                return fail(error, where + QStringLiteral(": bad address record"));
            // Type 02 holds a segment, so 0x1000 becomes 0x10000; type 04 holds the upper 16 bits,
            // so 0x0003 becomes 0x30000, and offset 0xE000 then lands at 0x3E000.
            base = (quint32(byte(4)) << 8 | byte(5)) << (byte(3) == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            // Start addresses mean nothing to a flash image; avr-gcc's and the bootloader's files carry them.
            break;
        default:
            return fail(error, where + QStringLiteral(": unknown record type"));
        }
    }
    return fail(error, hex_path + QStringLiteral(": no end-of-file record"));
}

QByteArray expected_flash(const QString &image_hex, QString *error) {
    QByteArray flash = flash_from_hex(image_hex, error);
    const QByteArray boot = flash_from_hex(BoardSim::bootloader_hex, error);
    if (flash.isEmpty() || boot.isEmpty())
        return {};
    constexpr qsizetype boot_base = 0x3E000;
    // The bootloader's top 8 KiB replaces whatever the image had there.
    flash.replace(boot_base, flash.size() - boot_base, boot.mid(boot_base));
    return flash;
}

QString flash_difference(const QByteArray &actual, const QByteArray &expected) {
    // std::mismatch() takes no end for the second range, so the sizes must match first.
    if (actual.size() != expected.size())
        return QStringLiteral("%1 bytes where %2 were expected").arg(actual.size()).arg(expected.size());
    const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (at.first == actual.end())
        return {};
    return QStringLiteral("first difference at 0x%1: 0x%2 where 0x%3 was expected")
        .arg(at.first - actual.begin(), 5, 16, QLatin1Char('0'))
        .arg(quint8(*at.first), 2, 16, QLatin1Char('0'))
        .arg(quint8(*at.second), 2, 16, QLatin1Char('0'));
}

double median_half_period(const QList<quint64> &edges) {
    if (edges.size() < 2)
        return 0;
    QList<quint64> gaps;
    for (qsizetype i = 1; i < edges.size(); ++i)
        gaps << edges[i] - edges[i - 1];
    std::sort(gaps.begin(), gaps.end());
    const qsizetype mid = gaps.size() / 2;
    // An even number of gaps averages the middle two: 1600000, 1600000, 1600000 and 86800000
    // cycles give 1600000, or 0.1 s.
    const double median =
        gaps.size() % 2 ? double(gaps[mid]) : (double(gaps[mid - 1]) + double(gaps[mid])) / 2;
    return median / BoardSim::cpu_hz;
}
