// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// A simulated Mega 2560 (tools/board-sim) behind a pseudo-terminal, for tests that flash it with avrdude.
// In a test built for Windows and run under Wine, the simulator stays a Linux program, and its terminal
// is the COM port that the suite's Wine prefix maps to the link named by TAVRELLE_WINE_BOARD_LINK.
// BOARD_SIM_EXECUTABLE, given to whatever links this library, names the build's simulator (under Wine,
// the Linux build's).
//
//     BoardSim board(BOARD_SIM_EXECUTABLE);
//     QVERIFY2(board.start(), qPrintable(board.error()));
//     ... flash board.port() ...
//     QVERIFY(board.wait_for_edges(5));
//     QVERIFY2(board.stop(), qPrintable(board.error()));
//     const QString difference = flash_difference(board.flash_dump(), expected_flash(image));
//     QVERIFY2(difference.isEmpty(), qPrintable(difference));
class BoardSim {
public:
    static constexpr qsizetype flash_size = 256 * 1024;
    static constexpr double cpu_hz = 16e6;
    static constexpr int default_timeout_ms = 30000;
    static inline const QString bootloader_hex =
#ifdef Q_OS_WIN
        // Wine's Z: drive is the Linux root.
        QStringLiteral("Z:") +
#endif
        QStringLiteral(BOOTLOADER_HEX);

    // With the baud check on, as on the real board, bytes sent at any rate but 115200 never arrive.
    enum class BaudCheck { on, off };

    explicit BoardSim(const QString &executable, BaudCheck baud_check = BaudCheck::on);
    ~BoardSim();
    BoardSim(const BoardSim &) = delete;
    BoardSim &operator=(const BoardSim &) = delete;

    // Starts the simulator and waits until its port is ready; false (see error()) if it is not.
    bool start(int timeout_ms = default_timeout_ms);
    // The pty's slave, e.g. /dev/pts/3, or under Wine the COM port mapped to it; empty until start()
    // succeeds.
    QString port() const {
        return port_path;
    }
    // Sends SIGTERM and waits for the simulator to write its flash dump and exit 0.
    bool stop(int timeout_ms = default_timeout_ms);
    bool running() const;
    // The simulator's process id (a Linux one, under Wine), for a test that ends it from another
    // thread; 0 when not started.
    qint64 process_id() const;

    // The whole flash as the simulator left it on stop(): bootloader included, 0xFF where never written.
    // Empty before stop() or if the dump is missing.
    QByteArray flash_dump() const;

    // Simulated CPU cycles at each edge of PB7 driven by the application (the bootloader's blinking is
    // left out), counted from the simulator's start and across resets.
    QList<quint64> pb7_edges();
    // Waits until at least `count` application edges have been seen.
    bool wait_for_edges(qsizetype count, int timeout_ms = default_timeout_ms);

    // How many bytes clients sent to the board in all, as the simulator counted them; -1 before stop().
    qint64 host_bytes() const {
        return host_byte_count;
    }

    QString error() const {
        return error_text;
    }
    // What the simulator wrote to stderr so far, for failure messages.
    QString diagnostics();

private:
    void read_output();

    QString executable;
    BaudCheck baud_check;
#ifdef Q_OS_WIN
    static QString folder_template();
    QTemporaryDir dir{folder_template()};
    bool host(const QStringList &arguments);
    QString host_file(const QString &name) const {
        return dir.filePath(name);
    }
    qint64 pb7_read = 0;
#else
    QTemporaryDir dir;
    QProcess process;
#endif
    QByteArray pending;
    QString port_path;
    QList<quint64> edges;
    qint64 host_byte_count = -1;
    QByteArray stderr_text;
    QString error_text;
};

// The 256 KiB flash that an Intel HEX file describes: 0xFF wherever no data record writes. Empty (with
// *error set) if the file cannot be read, is malformed, or reaches past the flash.
QByteArray flash_from_hex(const QString &hex_path, QString *error = nullptr);

// What the simulator's flash holds after avrdude -D wrote image_hex into it: the image, the bootloader at
// 0x3E000, 0xFF elsewhere. -D erases nothing, so pages of an earlier, larger image would survive: compare
// against this after flashing a fresh simulator, or after flashing the same image again.
QByteArray expected_flash(const QString &image_hex, QString *error = nullptr);

// Empty if the two flash images are equal, else where and how they first differ, for failure messages.
QString flash_difference(const QByteArray &actual, const QByteArray &expected);

// Median time between consecutive edges, in seconds; 0 with fewer than two edges. The median ignores
// the odd long gap where a flash reset the board.
double median_half_period(const QList<quint64> &edges);
