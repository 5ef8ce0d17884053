// SPDX-License-Identifier: GPL-3.0-or-later
// FLASH in a resource base that scripts/lay-out-resources.sh laid out, started there as scripts/run.sh
// starts the program (the working directory is the base): the first image of the library's first
// folder goes to the simulated board through the avrdude and the configuration file that the base
// names, and lands byte for byte.

#include "board_sim.h"
#include "catalogue.h"
#include "support/box_catcher.h"
#include "support/window_fixture.h"
#include "tavrelle.h"
#include "window_probe.h"

#include <QFileInfo>
#include <QTest>

class FlashInBaseTest : public QObject {
    Q_OBJECT

private slots:
    void a_library_image_lands_on_the_board();
};

void FlashInBaseTest::a_library_image_lands_on_the_board() {
    fix_resource_paths();
    QVERIFY2(QFileInfo(AVRDUDE_EXE()).isExecutable(), qPrintable(AVRDUDE_EXE()));
    BoardSim board(QStringLiteral(BOARD_SIM_EXECUTABLE));
    QVERIFY2(board.start(), qPrintable(board.error()));
    BoxCatcher catcher;
    Tavrelle window({[&] { return QStringList{board.port()}; }, [](QWidget *) { return QString(); }});
    const WindowProbe parts(window);
    QCOMPARE(parts.com_var.get(), board.port());
    const QStringList folders = entries_of(parts.folder_combo);
    QVERIFY2(!folders.isEmpty(), "the library lists no folder");
    QVERIFY(pick(parts.folder_combo, folders.first()));
    QVERIFY2(!parts.hex_var.get().isEmpty(), qPrintable(folders.first()));
    const QString image = parts.hex_map.value(parts.hex_var.get()).value_or(QString());

    QTest::mouseClick(parts.flash_button, Qt::LeftButton);
    const QList<CaughtBox> boxes = catcher.take();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].title == QLatin1String("Success"), qPrintable(boxes[0].title + ": " + boxes[0].text));
    QVERIFY2(board.stop(), qPrintable(board.error()));
    QString error;
    const QByteArray expected = expected_flash(image, &error);
    QVERIFY2(!expected.isEmpty(), qPrintable(error));
    const QString difference = flash_difference(board.flash_dump(), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_MAIN(FlashInBaseTest)
#include "flash_in_base.moc"
