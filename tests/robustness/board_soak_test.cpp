// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_sim.h"
#include "process_figures.h"
#include "serial_ports.h"
#include "support/pty.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

#include <QTest>

#include <cstdio>

using namespace temp_tree;

namespace {

// What the first flashes fill settles during the warm-up; a leak then grows both spans alike.
constexpr int WARM_UP_FLASHES = 10;
constexpr int FLASHES_PER_SPAN = 20;
constexpr int FLASHES = WARM_UP_FLASHES + 2 * FLASHES_PER_SPAN;
// The least leak per flash that fails the run: half a page. Without one, a span of twenty flashes
// after the warm-up grew by 28 KiB at most in the runs measured.
constexpr qint64 LEAK_BYTES_PER_FLASH = 2048;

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
    turn_off_pixmap_cache();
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
    const WindowProbe parts(*window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    qsizetype descriptors_before = 0;
    MemorySample memory[3] = {};
    QString last;
    for (int i = 0; i < FLASHES; ++i) {
        if (i == WARM_UP_FLASHES)
            descriptors_before = open_descriptors();
        if (i >= WARM_UP_FLASHES && (i - WARM_UP_FLASHES) % FLASHES_PER_SPAN == 0)
            memory[(i - WARM_UP_FLASHES) / FLASHES_PER_SPAN] = sample_memory();
        last = IMAGES[i % IMAGES.size()];
        QTest::mouseClick(parts.reload_firmware_button, Qt::LeftButton);
        QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink")));
        QVERIFY(pick(parts.hex_combo, last));
        QTest::mouseClick(parts.flash_button, Qt::LeftButton);
        const QList<CaughtBox> boxes = catcher.take();
        QVERIFY2(boxes.size() == 1 && boxes[0].title == QLatin1String("Success"),
                 qPrintable(QStringLiteral("flash %1 of %2 showed \"%3\": %4")
                                .arg(i + 1)
                                .arg(last, boxes.value(0).text, board.diagnostics())));
    }
    const qsizetype descriptors_after = open_descriptors();
    memory[2] = sample_memory();
    // For scripts/bench.sh, which puts these into docs/performance.md.
    std::printf("board_soak flashes=%d warm_up=%d fds_before=%lld fds_after=%lld rss_before_kib=%lld "
                "rss_middle_kib=%lld rss_after_kib=%lld heap_before_kib=%lld heap_middle_kib=%lld "
                "heap_after_kib=%lld\n",
                FLASHES, WARM_UP_FLASHES, static_cast<long long>(descriptors_before),
                static_cast<long long>(descriptors_after), memory[0].resident_kib, memory[1].resident_kib,
                memory[2].resident_kib, memory[0].heap_kib, memory[1].heap_kib, memory[2].heap_kib);
    std::fflush(stdout);

    QCOMPARE(descriptors_after, descriptors_before);
    const QString growth = memory_growth(memory, FLASHES_PER_SPAN, LEAK_BYTES_PER_FLASH);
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
