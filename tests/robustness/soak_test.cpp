// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_figures.h"
#include "serial_ports.h"
#include "stand_in.h"
#include "support/pty.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace temp_tree;

namespace {

constexpr int WARM_UP_ROUNDS = 20;
// Two spans of rounds, two flashes a round.
constexpr int ROUNDS_PER_SPAN = 500;
constexpr int ROUNDS = 2 * ROUNDS_PER_SPAN;
// The least leak per flash that fails the run: a quarter of a page. Without one, a span of a thousand
// flashes after the warm-up grew by 424 KiB at most in the runs measured.
constexpr qint64 LEAK_BYTES_PER_FLASH = 1024;

struct Outcome {
    QByteArray behaviour;
    QMessageBox::Icon icon;
    QString title;
};

// Each run's outcome in turn, so that every kind of box and every way avrdude ends is repeated.
const Outcome OUTCOMES[] = {
    {"exit 0", QMessageBox::Information, QStringLiteral("Success")},
    {"exit 1", QMessageBox::Critical, QStringLiteral("Flashing Failed")},
    {"signal 9", QMessageBox::Critical, QStringLiteral("Flashing Failed")},
};

} // namespace

class SoakTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void a_thousand_rounds_leave_no_descriptors_memory_or_port_behind();

private:
    // One round: reload, folder pick, flash, manual choice, flash; empty or what went wrong.
    QString round(int number);
    QString flash(int run, const QString &image);

    // Members are destroyed in reverse order, so the window goes before the port, the box catcher
    // and the fixture that it was opened with.
    WindowFixture fixture;
    BoxCatcher catcher;
    Pty pty;
    std::unique_ptr<StandInAvrdude> avrdude;
    std::unique_ptr<Tavrelle> window;
    WindowProbe parts() const { return WindowProbe(*window); }
    QString manual_image;
};

void SoakTest::initTestCase() {
    turn_off_pixmap_cache();
    avrdude = std::make_unique<StandInAvrdude>();
    // Blink holds two images and Other one, the counts that a round expects after picking each
    // folder; the upper-case HEX must be listed too.
    for (const char *file : {"Blink/slow.hex", "Blink/fast.hex", "Other/x.HEX"})
        make_file(fixture.library() + QLatin1Char('/') + QLatin1String(file));
    manual_image = fixture.path(QStringLiteral("elsewhere/manual image.hex"));
    make_file(manual_image);
    fixture.ports = {pty.path()};
    fixture.dialog_answer = manual_image;
    window = fixture.open_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

QString SoakTest::flash(int run, const QString &image) {
    // The outcome follows the run number: run 4 gives 4 % 3 = 1, so avrdude exits with 1 and one
    // critical box must appear.
    const Outcome &expected = OUTCOMES[run % std::size(OUTCOMES)];
    avrdude->behave(expected.behaviour);
    // Without this, a click that started nothing would still pass on the arguments recorded for
    // the run before.
    avrdude->forget();
    QTest::mouseClick(parts().flash_button, Qt::LeftButton);
    // Nothing waits here: the flash and its box must be over by the time the click returns.
    const QList<CaughtBox> boxes = catcher.take();
    if (boxes.size() != 1 || boxes[0].icon != expected.icon || boxes[0].title != expected.title)
        return QStringLiteral("run %1 (%2) showed %3 boxes, the first \"%4\"")
            .arg(run)
            .arg(QString::fromLatin1(expected.behaviour))
            .arg(boxes.size())
            .arg(boxes.value(0).title);
    // Index 0 is the program's own path. value() yields an empty string past the end, so a run
    // that never started fails the comparison instead of reading out of range.
    const QStringList arguments = avrdude->arguments();
    if (arguments.value(9) != pty.path() || arguments.value(13) != StandInAvrdude::image_argument(image))
        return QStringLiteral("run %1 gave avrdude %2").arg(run).arg(arguments.join(QLatin1Char(' ')));
    return {};
}

QString SoakTest::round(int number) {
    QTest::mouseClick(parts().reload_firmware_button, Qt::LeftButton);
    // The reload must also undo the manual choice that the round before left selected.
    if (parts().folder_combo->entries() != QStringList{QStringLiteral("Blink"), QStringLiteral("Other")} ||
        !parts().hex_var.get().isEmpty())
        return QStringLiteral("round %1: the reload left %2").arg(number).arg(parts().hex_var.get());

    const QString folder = number % 2 ? QStringLiteral("Other") : QStringLiteral("Blink");
    if (!pick(parts().folder_combo, folder) || parts().hex_map.size() != (number % 2 ? 1 : 2))
        return QStringLiteral("round %1: picking %2 listed %3")
            .arg(number)
            .arg(folder)
            .arg(parts().hex_map.size());
    const QString image = *parts().hex_map.value(parts().hex_var.get());
    // Rounds number their flashes without gaps: round 5 makes runs 10 and 11. As folders alternate
    // by round and outcomes by run, six rounds in a row pair each folder with each outcome.
    if (QString failure = flash(2 * number, image); !failure.isEmpty())
        return failure;

    QTest::mouseClick(parts().browse_hex_button, Qt::LeftButton);
    if (parts().folder_var.get() != MANUAL_SELECTION ||
        parts().hex_var.get() != QStringLiteral("manual image.hex"))
        return QStringLiteral("round %1: the manual choice was not taken").arg(number);
    if (QString failure = flash(2 * number + 1, manual_image); !failure.isEmpty())
        return failure;
    // Each flash takes its own boxes, so one still here came after the last flash had finished.
    if (!catcher.boxes.isEmpty())
        return QStringLiteral("round %1: a box outside a flash: %2").arg(number).arg(catcher.boxes[0].text);
    return {};
}

void SoakTest::a_thousand_rounds_leave_no_descriptors_memory_or_port_behind() {
    for (int i = 0; i < WARM_UP_ROUNDS; ++i) {
        const QString failure = round(i);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    const qsizetype descriptors_before = open_descriptors();
    MemorySample memory[3] = {sample_memory(), {}, {}};
    QElapsedTimer clock;
    clock.start();
    for (int span = 1; span <= 2; ++span) {
        for (int i = 0; i < ROUNDS_PER_SPAN; ++i) {
            // Numbering goes on from the warm-up: the first span runs rounds 20 to 519, the second
            // 520 to 1019.
            const int number = WARM_UP_ROUNDS + (span - 1) * ROUNDS_PER_SPAN + i;
            const QString failure = round(number);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        memory[span] = sample_memory();
    }
    const qint64 seconds_ms = clock.elapsed();
    const qsizetype descriptors_after = open_descriptors();

    // For scripts/bench.sh, which puts these into docs/performance.md.
    std::printf(
        "soak rounds=%d flashes=%d fds_before=%lld fds_after=%lld rss_before_kib=%lld "
        "rss_middle_kib=%lld rss_after_kib=%lld elapsed_ms=%lld heap_before_kib=%lld heap_middle_kib=%lld "
        "heap_after_kib=%lld\n",
        ROUNDS, 2 * ROUNDS, static_cast<long long>(descriptors_before),
        static_cast<long long>(descriptors_after), memory[0].resident_kib, memory[1].resident_kib,
        memory[2].resident_kib, seconds_ms, memory[0].heap_kib, memory[1].heap_kib, memory[2].heap_kib);
    // The figures are out before the checks below, so a run that fails them still reports what it
    // measured.
    std::fflush(stdout);

    QCOMPARE(descriptors_after, descriptors_before);
    // A span has 1000 flashes, so the limit of 1024 bytes each comes to 1000 KiB per span.
    const QString growth = memory_growth(memory, 2 * ROUNDS_PER_SPAN, LEAK_BYTES_PER_FLASH);
    QVERIFY2(growth.isEmpty(), qPrintable(growth));
    // Asked before the holder starts, since the holder then takes the same port itself.
    QVERIFY(check_com_available(pty.path()));
    const PortHolder holder(QStringLiteral(HOLD_PORT_PROGRAM), pty.path());
    QVERIFY(holder.holds());
}

QTEST_MAIN(SoakTest)
#include "soak_test.moc"
