// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board_sim.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

#include <QDirIterator>
#include <QTest>

#include <memory>

// Real avrdude writes through the board's real bootloader into a simulated ATmega2560, driven from
// the real window as a user drives it: a resource base with the system's avrdude and the sample
// library, a fresh board and window for each case, and the steps that the cases take.
class BoardAndWindow {
public:
    // The test program's first step.
    void lay_out() {
        QVERIFY2(fixture.use_system_avrdude(), "avrdude is not installed");
        const QDir samples(QStringLiteral(SAMPLES_DIR));
        QDirIterator images(samples.path(), {QStringLiteral("*.hex")}, QDir::Files,
                            QDirIterator::Subdirectories);
        while (images.hasNext()) {
            const QString image = images.next();
            const QString copy = fixture.library() + QLatin1Char('/') + samples.relativeFilePath(image);
            temp_tree::make_dir(QFileInfo(copy).path());
            QVERIFY(QFile::copy(image, copy));
        }
    }

    // Each case's first step.
    void start() {
        board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
        QVERIFY2(board->start(), qPrintable(board->error()));
        window = fixture.open_window();
        // The serial library lists no pseudo-terminal, so the board's port goes into the port box directly.
        parts().combobox->set_shown_text(board->port());
        catcher.take();
    }

    // Each case's last step.
    void stop() {
        window.reset();
        board.reset();
    }

    QList<CaughtBox> press_flash() {
        QTest::mouseClick(parts().flash_button, Qt::LeftButton);
        return catcher.take();
    }

    QList<CaughtBox> flash_from(const QString &folder, const QString &image) {
        if (!pick(parts().folder_combo, folder) || !pick(parts().hex_combo, image))
            qFatal("cannot pick %s/%s", qPrintable(folder), qPrintable(image));
        return press_flash();
    }

    QList<CaughtBox> flash_manually(const QString &path) {
        fixture.dialog_answer = path;
        QTest::mouseClick(parts().browse_hex_button, Qt::LeftButton);
        return press_flash();
    }

    // The board's flash against what this image leaves there.
    void expect_flash(const QString &image) {
        QVERIFY2(board->stop(), qPrintable(board->error()));
        QString error;
        const QByteArray expected = expected_flash(image, &error);
        QVERIFY2(!expected.isEmpty(), qPrintable(error));
        const QString difference = flash_difference(board->flash_dump(), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // The application's blink, measured over the edges that come after `from`.
    void expect_blink(qsizetype from, double half_period_s) {
        QVERIFY2(board->wait_for_edges(from + 7), qPrintable(board->diagnostics()));
        const double measured = median_half_period(board->pb7_edges().mid(from));
        QVERIFY2(
            qAbs(measured - half_period_s) <= 0.05 * half_period_s,
            qPrintable(QStringLiteral("half-period %1 s, expected %2 s").arg(measured).arg(half_period_s)));
    }

    WindowProbe parts() const { return WindowProbe(*window); }

    WindowFixture fixture;
    BoxCatcher catcher;
    std::unique_ptr<BoardSim> board;
    std::unique_ptr<Tavrelle> window;
};
