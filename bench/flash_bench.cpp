// SPDX-License-Identifier: GPL-3.0-or-later
// Pressing FLASH on a real window (offscreen) until its outcome box shows, against starting the same
// avrdude command directly, both writing to the simulated Mega 2560 (tools/board-sim) through its
// real bootloader; a small image and one of 200 KiB. Writes a Markdown section.
// On Windows, "console" runs the bench as Explorer starts a program, with no standard handles: each
// FLASH then opens avrdude's console and its holder, while avrdude run directly writes into the null
// device. Wine's console draws avrdude's progress slowly, so that run flashes the small image alone.
// Usage: flash_bench BOARD_SIM_PROGRAM [REPETITIONS [console]]

#include "avrdude_run.h"
#include "board_sim.h"
#include "catalogue.h"
#include "figures.h"
#include "serial_ports.h"
#include "serial_ports_platform.h"
#include "support/box_catcher.h"
#include "tavrelle.h"
#include "window_probe.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

[[noreturn]] void fail(const QString &what) {
    std::fprintf(stderr, "flash_bench: %s\n", qPrintable(what));
    std::exit(1);
}

QByteArray hex_record(int type, quint16 address, const QByteArray &data) {
    QByteArray record(1, char(data.size()));
    record += char(address >> 8);
    record += char(address & 0xFF);
    record += char(type);
    record += data;
    quint8 sum = 0;
    for (const char byte : std::as_const(record))
        sum += quint8(byte);
    record += char(quint8(-sum));
    return ':' + record.toHex().toUpper() + '\n';
}

// The blink program at the start of the flash, and behind it 200 KiB that it never runs, so that
// nothing in the image is left out as erased flash.
QByteArray large_image(const QString &small_image) {
    QFile small(small_image);
    if (!small.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read ") + small_image);
    QByteArray image;
    for (const QByteArray &line : small.readAll().split('\n')) {
        if (line.startsWith(":") && line.mid(7, 2) == "00")
            image += line.trimmed() + '\n';
    }
    // Right behind the program's last page: with whole pages missing before it (from 0x1000, say),
    // an image this large fails avrdude's verification on the simulated board, most pages left erased.
    const quint32 start = 0x200;
    const quint32 size = 200 * 1024;
    for (quint32 at = start; at < start + size; at += 16) {
        if (at % 0x10000 == 0 || at == start)
            image += hex_record(4, 0,
                                QByteArray::fromHex(QByteArray::number(at >> 16, 16).rightJustified(4, '0')));
        QByteArray data(16, 0);
        for (int i = 0; i < 16; ++i)
            data[i] = char((at + quint32(i)) * 37 >> 3);
        image += hex_record(0, quint16(at & 0xFFFF), data);
    }
    image += ":00000001FF\n";
    return image;
}

struct Row {
    QString image;
    double direct_ms;
    double window_ms;
    double ratio;
    double added_ms;
};

#ifdef Q_OS_LINUX
// The processes that /proc shows, as the holder scan reads them.
int process_count() {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return int(
        std::count_if(entries.begin(), entries.end(), [](const QString &name) { return name.toInt() > 0; }));
}

struct ProbeRow {
    int processes;
    double probe_ms;
    double scan_ms;
};

// The port probe as FLASH runs it (open, holder scan, close) and the holder scan alone, on the board's
// port, with the processes the machine has.
ProbeRow measure_probe(const QString &port, int repetitions) {
    std::vector<double> probes, scans;
    for (int i = -2; i < repetitions; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (!check_com_available(port))
            fail(QStringLiteral("the probe finds the board's port busy"));
        const double probe_ms = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        if (serial_ports_platform::held_by_another_process(port))
            fail(QStringLiteral("the holder scan finds a holder of the board's port"));
        if (i >= 0) {
            probes.push_back(probe_ms);
            scans.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    return {process_count(), median(probes), median(scans)};
}
#endif

} // namespace

int main(int argc, char *argv[]) {
    if (argc < 2)
        fail(QStringLiteral("usage: flash_bench BOARD_SIM_PROGRAM [REPETITIONS [console]]"));
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    const bool in_console = argc > 3 && qstrcmp(argv[3], "console") == 0;
#ifdef Q_OS_WIN
    // The C runtime keeps the handles it was started with, for this bench's own output.
    if (in_console) {
        for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
            SetStdHandle(stream, nullptr);
    }
#else
    if (in_console)
        fail(QStringLiteral("a console of its own is a Windows matter"));
#endif
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#ifdef Q_OS_WIN
    // The Linux build's simulator, which the Linux side runs: its Linux path as given, not one of Wine's
    // drive paths, which the Linux side cannot run.
    const QString simulator = QString::fromLocal8Bit(argv[1]);
#else
    // The bench moves into a resource base of its own, so a simulator path relative to where the bench
    // was started is made absolute first.
    const QString simulator = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
#endif

    QTemporaryDir base;
    if (!base.isValid() || !QDir::setCurrent(base.path()))
        fail(QStringLiteral("cannot make a resource base"));
    fix_resource_paths();
    QDir().mkpath(QFileInfo(AVRDUDE_EXE()).path());
#ifdef Q_OS_WIN
    // The avrdude.exe built for the Windows package.
    const QDir built(QStringLiteral(AVRDUDE_DIR));
    if (!QFile::copy(built.filePath(QStringLiteral("avrdude.exe")), AVRDUDE_EXE()) ||
        !QFile::copy(built.filePath(QStringLiteral("avrdude.conf")), AVRDUDE_CONF()))
        fail(QStringLiteral("cannot copy avrdude into the resource base"));
#else
    if (!QFile::link(QStringLiteral(SYSTEM_AVRDUDE), AVRDUDE_EXE()) ||
        !QFile::link(QStringLiteral(SYSTEM_AVRDUDE_CONF), AVRDUDE_CONF()))
        fail(QStringLiteral("cannot link avrdude into the resource base"));
#endif

    const QString small = QStringLiteral(SAMPLES_DIR "/Blink/blink_500ms.hex");
    const QString large = base.filePath(QStringLiteral("large 200 KiB.hex"));
    QFile large_file(large);
    if (!large_file.open(QIODevice::WriteOnly) || large_file.write(large_image(small)) < 0)
        fail(QStringLiteral("cannot write the large image"));
    large_file.close();

    BoardSim board(simulator);
    if (!board.start())
        fail(board.error());
    QString chosen;
    // The machine's real listing behind the board's port, so that the flash command's watch of the
    // port costs what it costs on a user's machine.
    Tavrelle window(
        {[&] { return QStringList{board.port()} + list_serial_ports(); }, [&](QWidget *) { return chosen; }});
    const WindowProbe parts(window);
    window.show();

    std::vector<Row> rows;
    for (const QString &image : in_console ? QStringList{small} : QStringList{small, large}) {
        chosen = image;
        QTest::mouseClick(parts.browse_hex_button, Qt::LeftButton);
        const QStringList command = avrdude_command(AVRDUDE_EXE(), AVRDUDE_CONF(), board.port(), image);

        std::vector<double> direct, through_window, ratios, added;
        for (int i = -1; i < repetitions; ++i) {
            double direct_ms = 0;
            double window_ms = 0;
            const auto run_direct = [&] {
                QElapsedTimer clock;
                clock.start();
                QProcess avrdude_run;
                avrdude_run.setProcessChannelMode(QProcess::ForwardedChannels);
                // A program with no standard handles would hand avrdude none either.
                if (in_console) {
                    avrdude_run.setStandardOutputFile(QProcess::nullDevice());
                    avrdude_run.setStandardErrorFile(QProcess::nullDevice());
                }
                avrdude_run.start(command.first(), command.mid(1));
                if (!avrdude_run.waitForFinished(-1) || avrdude_run.exitCode() != 0)
                    fail(QStringLiteral("avrdude failed on its own: ") + board.diagnostics());
                direct_ms = double(clock.nsecsElapsed()) / 1e6;
            };
            const auto run_window = [&] {
                // The clock stops as the outcome box shows.
                BoxCatcher catcher;
                QElapsedTimer clock;
                qint64 shown_after_ns = -1;
                catcher.looking = [&](QMessageBox *) {
                    if (shown_after_ns < 0)
                        shown_after_ns = clock.nsecsElapsed();
                };
                clock.start();
                QTest::mouseClick(parts.flash_button, Qt::LeftButton);
                const QList<CaughtBox> boxes = catcher.take();
                if (boxes.size() != 1 || boxes[0].title != QLatin1String("Success"))
                    fail(QStringLiteral("the window showed \"%1\"").arg(boxes.value(0).title));
                window_ms = double(shown_after_ns) / 1e6;
            };
            if (i % 2) {
                run_window();
                run_direct();
            } else {
                run_direct();
                run_window();
            }
            // The first round only warms the caches and the simulated board.
            if (i < 0)
                continue;
            direct.push_back(direct_ms);
            through_window.push_back(window_ms);
            ratios.push_back(window_ms / direct_ms);
            added.push_back(window_ms - direct_ms);
        }
        rows.push_back(
            {QFileInfo(image).fileName() + QStringLiteral(" (%1 bytes of HEX)").arg(QFileInfo(image).size()),
             median(direct), median(through_window), median(ratios), median(added)});
    }
#ifdef Q_OS_LINUX
    // The probe's cost grows with the processes and descriptors that the scan reads: once with the
    // machine's own, once with 300 more, idle ones.
    std::vector<ProbeRow> probe_rows{measure_probe(board.port(), 31)};
    {
        std::vector<std::unique_ptr<QProcess>> idle;
        for (int i = 0; i < 300; ++i) {
            idle.push_back(std::make_unique<QProcess>());
            idle.back()->start(QStringLiteral("sleep"), {QStringLiteral("600")});
            if (!idle.back()->waitForStarted())
                fail(QStringLiteral("cannot start an idle process"));
        }
        probe_rows.push_back(measure_probe(board.port(), 31));
        for (const auto &process : idle) {
            process->kill();
            process->waitForFinished();
        }
    }
#endif
    if (!board.stop())
        fail(board.error());

    if (in_console)
        std::printf("## Flash overhead on the simulated board, with avrdude's console\n\n"
                    "Started with no standard handles, as Explorer starts a program: FLASH opens avrdude's "
                    "console window and starts its holder, avrdude writes its account into the console, "
                    "and the box's close ends both; avrdude run directly writes into the null device.\n\n");
    else
        std::printf("## Flash overhead on the simulated board\n\n");
    std::printf("Pressing FLASH on a real window (offscreen; image chosen manually, port the simulator's "
                "pty, listed before the machine's own serial ports, so that the flash command's watch of "
                "the port runs the real listing once a second) until the outcome box shows, against starting "
                "the same avrdude command directly; "
                "both write and verify through the board's real stk500v2 bootloader on the simulated "
                "Mega 2560 (tools/board-sim, baud check on). %d repetitions after one unmeasured, the sides "
                "alternating in order; ratio and added time are medians of the per-repetition figures.\n\n",
                repetitions);
    std::printf("| image | avrdude directly | FLASH to box | ratio | added |\n");
    std::printf("| --- | ---: | ---: | ---: | ---: |\n");
    for (const Row &row : rows)
        std::printf("| %s | %s ms | %s ms | %sx | %s ms |\n", qPrintable(row.image),
                    number(row.direct_ms, 1).c_str(), number(row.window_ms, 1).c_str(),
                    number(row.ratio, 3).c_str(), number(row.added_ms, 1).c_str());
    std::printf("\n");
#ifdef Q_OS_LINUX
    std::printf("The port probe that FLASH runs before avrdude (the open of the port, the scan of every "
                "process's descriptors for another holder, the close) and the holder scan alone, on the "
                "board's port; medians of 31 after two unmeasured.\n\n");
    std::printf("| processes | probe | holder scan |\n");
    std::printf("| ---: | ---: | ---: |\n");
    for (const ProbeRow &row : probe_rows)
        std::printf("| %d | %s ms | %s ms |\n", row.processes, number(row.probe_ms, 2).c_str(),
                    number(row.scan_ms, 2).c_str());
    std::printf("\n");
#endif
    return 0;
}
