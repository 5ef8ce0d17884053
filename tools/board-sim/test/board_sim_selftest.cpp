// SPDX-License-Identifier: GPL-3.0-or-later
// Flashes the simulated board with the real avrdude, as the program does, and checks what the board ends up
// holding and running.

#include "board_sim.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString avrdude = QStringLiteral(SYSTEM_AVRDUDE);
const QString avrdude_conf = QStringLiteral(SYSTEM_AVRDUDE_CONF);
const QString samples = QStringLiteral(SAMPLES_DIR);

// Runs avrdude the way the program does, after the same quick open and close of the port that the
// program's port check makes; returns avrdude's output when it fails, an empty string when it succeeds.
QString flash(const QString &port, const QString &image) {
    const int fd = ::open(QFile::encodeName(port).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return QStringLiteral("cannot open %1").arg(port);
    ::close(fd);
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(avrdude, {QStringLiteral("-C"), avrdude_conf, QStringLiteral("-v"), QStringLiteral("-p"),
                        QStringLiteral("atmega2560"), QStringLiteral("-c"), QStringLiteral("wiring"),
                        QStringLiteral("-P"), port, QStringLiteral("-b"), QStringLiteral("115200"),
                        QStringLiteral("-D"), QStringLiteral("-Uflash:w:%1:i").arg(image)});
    if (!run.waitForFinished(120000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return QStringLiteral("avrdude failed:\n") + QString::fromLocal8Bit(run.readAll());
    return {};
}

QString hex_file(const QByteArray &records) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QString::number(qHash(records)) + QStringLiteral(".hex"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(records) != records.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Data records filling the 256-byte flash page at `address`, byte i holding i * step + offset.
QByteArray page_records(quint16 address, quint8 step, quint8 offset) {
    QByteArray hex;
    for (int line = 0; line < 256; line += 16) {
        QByteArray record;
        record += char(16);
        record += char((address + line) >> 8);
        record += char((address + line) & 0xFF);
        record += char(0);
        for (int i = 0; i < 16; ++i)
            record += char(quint8((line + i) * step + offset));
        quint8 sum = 0;
        for (const char byte : std::as_const(record))
            sum += quint8(byte);
        record += char(quint8(-sum));
        hex += ':' + record.toHex().toUpper() + '\n';
    }
    return hex + ":00000001FF\n";
}

} // namespace

class BoardSimSelftest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(avrdude), "avrdude is not installed");
        QVERIFY2(QFile::exists(BoardSim::bootloader_hex), "arduino-core-avr is not installed");
    }

    void flashing_twice_keeps_the_image_and_runs_it() {
        const QString image = samples + QStringLiteral("/Blink/blink_250ms.hex");
        const QByteArray expected = expected_flash(image);
        QCOMPARE(expected.size(), BoardSim::flash_size);

        BoardSim board(QStringLiteral(BOARD_SIM_EXECUTABLE));
        QVERIFY2(board.start(), qPrintable(board.error()));
        QString failure = flash(board.port(), image);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The second flash works only if opening the port resets the board into its bootloader again.
        failure = flash(board.port(), image);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        QVERIFY2(board.wait_for_edges(6), qPrintable(board.diagnostics()));
        QVERIFY2(board.stop(), qPrintable(board.error()));
        const QString difference = flash_difference(board.flash_dump(), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        const double half_period = median_half_period(board.pb7_edges());
        QVERIFY2(qAbs(half_period - 0.25) <= 0.25 * 0.05, qPrintable(QString::number(half_period)));
    }

    // The bootloader erases the page its own counter names, from 0x0000 in every session, rather than the
    // one it writes; a lone page at 0x1000 is therefore written over what it held, and flash programming
    // only clears bits, so a real board holds both images ANDed and fails avrdude's verify.
    void a_page_written_unerased_keeps_the_bits_it_held() {
        const QString first = hex_file(page_records(0x1000, 1, 0));
        const QString second = hex_file(page_records(0x1000, 7, 0x35));
        QByteArray expected = expected_flash(first);
        const QByteArray over = flash_from_hex(second);
        QCOMPARE(over.size(), BoardSim::flash_size);
        for (qsizetype at = 0x1000; at < 0x1100; ++at)
            expected[at] = char(expected[at] & over[at]);

        BoardSim board(QStringLiteral(BOARD_SIM_EXECUTABLE));
        QVERIFY2(board.start(), qPrintable(board.error()));
        QString failure = flash(board.port(), first);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        failure = flash(board.port(), second);
        QVERIFY2(failure.contains(QLatin1String("verification mismatch")),
                 failure.isEmpty() ? "avrdude verified the second image" : qPrintable(failure));
        QVERIFY2(board.stop(), qPrintable(board.error()));
        const QString difference = flash_difference(board.flash_dump(), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void hex_records_land_at_their_addresses_data() {
        QTest::addColumn<QByteArray>("records");
        QTest::addColumn<qsizetype>("address");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("data from 0") << QByteArray(":0400000001020304F2\n:00000001FF\n") << qsizetype(0)
                                     << QByteArray::fromHex("01020304");
        QTest::newRow("extended linear") << QByteArray(":020000040003F7\n:02E00000ABCDA6\n:00000001FF\n")
                                         << qsizetype(0x3E000) << QByteArray::fromHex("ABCD");
        QTest::newRow("extended segment") << QByteArray(":020000021000EC\n:0200100055AAEF\n:00000001FF\n")
                                          << qsizetype(0x10010) << QByteArray::fromHex("55AA");
    }
    void hex_records_land_at_their_addresses() {
        QFETCH(QByteArray, records);
        QFETCH(qsizetype, address);
        QFETCH(QByteArray, bytes);
        QString error;
        const QByteArray flash = flash_from_hex(hex_file(records), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(flash.size(), BoardSim::flash_size);
        QCOMPARE(flash.mid(address, bytes.size()), bytes);
        QCOMPARE(flash.count(char(0xFF)), BoardSim::flash_size - bytes.size());
    }

    void broken_hex_is_refused_data() {
        QTest::addColumn<QByteArray>("records");
        QTest::newRow("bad checksum") << QByteArray(":0400000001020304F3\n:00000001FF\n");
        QTest::newRow("short record") << QByteArray(":04000000010203F6\n:00000001FF\n");
        QTest::newRow("no end record") << QByteArray(":0400000001020304F2\n");
        QTest::newRow("past the flash") << QByteArray(":020000040004F6\n:0100000000FF\n:00000001FF\n");
    }
    void broken_hex_is_refused() {
        QFETCH(QByteArray, records);
        QString error;
        QVERIFY(flash_from_hex(hex_file(records), &error).isEmpty());
        QVERIFY(!error.isEmpty());
    }

    void half_period_is_the_median_gap() {
        QCOMPARE(median_half_period({}), 0.0);
        QCOMPARE(median_half_period({100}), 0.0);
        // One long gap, as a reset between two runs of the application leaves, does not move the median.
        QCOMPARE(median_half_period({0, 1600000, 3200000, 90000000, 91600000}), 0.1);
    }
};

QTEST_GUILESS_MAIN(BoardSimSelftest)
#include "board_sim_selftest.moc"
