// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_figures.h"
#include "serial_ports.h"
#include "support/board_sim.h"
#include "support/pty.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

#include <QTest>

#include <cstdio>

using namespace temp_tree;

namespace {

constexpr int FLASHES = 50;

// Same size, so that each one overwrites every page the one before it wrote.
const QStringList IMAGES = {QStringLiteral("blink_250ms.hex"), QStringLiteral("blink_500ms.hex"),
                            QStringLiteral("blink_1000ms.hex")};

} // namespace

// Fifty flashes with the real avrdude through the board's real bootloader on the simulated Mega 2560,
// from the window as a user makes them.
class BoardSoakTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fifty_flashes_on_the_board_leave_nothing_behind();

private:
    WindowFixture fixture;
    BoxCatcher catcher;
};

void BoardSoakTest::initTestCase() {
    QVERIFY2(fixture.use_system_avrdude(), "avrdude is not installed");
    for (const QString &image : IMAGES) {
        make_dir(fixture.library() + QStringLiteral("/Blink"));
        QVERIFY(QFile::copy(QStringLiteral(SAMPLES_DIR "/Blink/") + image,
                            fixture.library() + QStringLiteral("/Blink/") + image));
    }
}

void BoardSoakTest::fifty_flashes_on_the_board_leave_nothing_behind() {
    BoardSim board(QStringLiteral(BOARD_SIM_EXECUTABLE));
    QVERIFY2(board.start(), qPrintable(board.error()));
    fixture.ports = {board.port()};
    const auto window = fixture.open_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    qsizetype descriptors_before = 0;
    qint64 resident_before = 0;
    QString last;
    for (int i = 0; i < FLASHES; ++i) {
        // The first flash warms every cache; the figures count from after it.
        if (i == 1) {
            descriptors_before = open_descriptors();
            resident_before = resident_kib();
        }
        last = IMAGES[i % IMAGES.size()];
        QTest::mouseClick(window->reload_firmware_button, Qt::LeftButton);
        QVERIFY(pick(window->folder_combo, QStringLiteral("Blink")));
        QVERIFY(pick(window->hex_combo, last));
        QTest::mouseClick(window->flash_button, Qt::LeftButton);
        const QList<CaughtBox> boxes = catcher.take();
        QVERIFY2(boxes.size() == 1 && boxes[0].title == QLatin1String("Success"),
                 qPrintable(QStringLiteral("flash %1 of %2 showed \"%3\": %4")
                                .arg(i + 1)
                                .arg(last, boxes.value(0).text, board.diagnostics())));
    }
    const qsizetype descriptors_after = open_descriptors();
    const qint64 resident_after = resident_kib();
    // For scripts/bench.sh, which puts these into docs/performance.md.
    std::printf(
        "board_soak flashes=%d fds_before=%lld fds_after=%lld rss_before_kib=%lld rss_after_kib=%lld\n",
        FLASHES, static_cast<long long>(descriptors_before), static_cast<long long>(descriptors_after),
        resident_before, resident_after);
    std::fflush(stdout);

    QCOMPARE(descriptors_after, descriptors_before);
    const QString growth = resident_growth(resident_before, resident_after);
    QVERIFY2(growth.isEmpty(), qPrintable(growth));
    QVERIFY(check_com_available(board.port()));
    {
        const PortHolder holder(QStringLiteral(HOLD_PORT_PROGRAM), board.port());
        QVERIFY(holder.holds());
    }
    QVERIFY2(board.stop(), qPrintable(board.error()));
    QString error;
    const QByteArray expected = expected_flash(fixture.library() + QStringLiteral("/Blink/") + last, &error);
    QVERIFY2(!expected.isEmpty(), qPrintable(error));
    const QString difference = flash_difference(board.flash_dump(), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_MAIN(BoardSoakTest)
#include "board_soak_test.moc"
