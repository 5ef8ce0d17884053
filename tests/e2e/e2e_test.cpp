// SPDX-License-Identifier: GPL-3.0-or-later
// The whole chain on every platform: the window's FLASH, the real avrdude, the board's bootloader and
// the simulated board. What Linux alone shows is in e2e_test_linux.cpp beside this one: Wine neither
// keeps a COM port to one program nor lets a test follow the simulator's reads.
#include "board_and_window.h"

#include <QTest>

using namespace temp_tree;

class EndToEndTest : public QObject, private BoardAndWindow {
    Q_OBJECT

private slots:
    void initTestCase() { lay_out(); }
    void init() { start(); }
    void cleanup() { stop(); }

    void a_library_image_is_written_exactly_and_runs();
    void a_second_flash_replaces_the_first();
    void an_image_avrdude_rejects_fails_and_leaves_the_flash_alone_data();
    void an_image_avrdude_rejects_fails_and_leaves_the_flash_alone();
    void a_manual_choice_with_an_awkward_path_lands_intact();
};

void EndToEndTest::a_library_image_is_written_exactly_and_runs() {
    const auto boxes = flash_from(QStringLiteral("Blink Fast"), QStringLiteral("blink_50ms.hex"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    QCOMPARE(boxes[0].text, QStringLiteral("Flashing completed successfully"));
    expect_blink(0, 0.050);
    expect_flash(fixture.library() + QStringLiteral("/Blink Fast/blink_50ms.hex"));
}

void EndToEndTest::a_second_flash_replaces_the_first() {
    QCOMPARE(flash_from(QStringLiteral("Blink"), QStringLiteral("blink_250ms.hex")).value(0).title,
             QStringLiteral("Success"));
    expect_blink(0, 0.250);

    QCOMPARE(flash_from(QStringLiteral("Blink Fast"), QStringLiteral("blink_100ms.hex")).value(0).title,
             QStringLiteral("Success"));
    // Counted once the flash is over: until avrdude resets the board, the first image goes on blinking,
    // for longer the slower avrdude starts (under Wine, on a loaded machine), and its edges would mix
    // with the new image's.
    const qsizetype after_second = board->pb7_edges().size();
    expect_blink(after_second, 0.100);
    expect_flash(fixture.library() + QStringLiteral("/Blink Fast/blink_100ms.hex"));
}

void EndToEndTest::an_image_avrdude_rejects_fails_and_leaves_the_flash_alone_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not Intel HEX") << QByteArray("this is not an Intel HEX file\n");
    QTest::newRow("a broken checksum")
        << QByteArray(":100000000C9472000C947E000C947E000C947E0000\n:00000001FF\n");
    // An extended linear address of 0x0004 puts the data at 256 KiB, just past the flash.
    QTest::newRow("beyond the flash") << QByteArray(":020000040004F6\n:04000000FFCFFFCF60\n:00000001FF\n");
}

void EndToEndTest::an_image_avrdude_rejects_fails_and_leaves_the_flash_alone() {
    QFETCH(QByteArray, content);
    const QString image = fixture.path(QStringLiteral("rejected.hex"));
    make_file(image, content);

    const auto boxes = flash_manually(image);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Flashing Failed"));
    QVERIFY2(boxes[0].text.contains(QStringLiteral("non-zero exit status")), qPrintable(boxes[0].text));

    const QString nothing = fixture.path(QStringLiteral("nothing.hex"));
    make_file(nothing, ":00000001FF\n");
    expect_flash(nothing);
}

void EndToEndTest::a_manual_choice_with_an_awkward_path_lands_intact() {
    const QString image = fixture.path(QStringLiteral("my firmware/Ünïcode blink — 500 ms.hex"));
    make_dir(QFileInfo(image).path());
    QVERIFY(QFile::copy(fixture.library() + QStringLiteral("/Blink/blink_500ms.hex"), image));

    const auto boxes = flash_manually(image);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    QCOMPARE(parts().folder_var.get(), QStringLiteral("(Manual Selection)"));
    expect_blink(0, 0.500);
    expect_flash(image);
}

QTEST_MAIN(EndToEndTest)
#include "e2e_test.moc"
