// SPDX-License-Identifier: GPL-3.0-or-later
// The flash command where Linux shows what Wine cannot: a port that another program holds is busy, and
// the port's lock, which keeps other programs off it during a flash, is let go before the outcome box.
// Windows refuses a second open of a COM port itself, which is what keeps two programs apart there;
// Wine opens the device behind a COM port for every open and does not keep that rule. And an image
// past 4 GiB, which 32-bit Linux (armhf) handles only with 64-bit file offsets.
#include "support/box_catcher.h"
#include "support/pty.h"
#include "support/stand_in_base.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <memory>

class FlashLinuxTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void a_port_held_by_another_program_is_reported_busy();
    void another_program_takes_the_port_while_the_outcome_box_shows_data();
    void another_program_takes_the_port_while_the_outcome_box_shows();
    void an_image_over_4_gib_in_the_library_is_offered_and_flashed_as_any_other();

private:
    StandInBase stand_in;
    BoxCatcher catcher;
    Pty pty;
    std::unique_ptr<Tavrelle> window;
    WindowProbe parts() const { return WindowProbe(*window); }
};

void FlashLinuxTest::initTestCase() {
    QVERIFY(stand_in.lay_out());
}

void FlashLinuxTest::init() {
    stand_in.set_behaviour("exit 0");
    stand_in.forget_run();
    stand_in.fixture.ports = {pty.path()};
    window = stand_in.fixture.open_window();
    QVERIFY(pick(parts().folder_combo, QStringLiteral("Blink")));
    catcher.take();
}

void FlashLinuxTest::a_port_held_by_another_program_is_reported_busy() {
    const PortHolder holder(QStringLiteral(HOLD_PORT_PROGRAM), pty.path());
    QVERIFY(holder.holds());
    const QStringList before = selection_of(*window);

    QTest::mouseClick(parts().flash_button, Qt::LeftButton);
    const auto boxes = catcher.take();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].title, QStringLiteral("COM Port Busy"));
    QCOMPARE(boxes[0].text,
             pty.path() + QStringLiteral(" is currently in use.\n\nClose Arduino IDE, Serial Monitor, "
                                         "or any other application using this port, then try again."));
    QVERIFY(!stand_in.received().ran);
    QCOMPARE(selection_of(*window), before);
}

void FlashLinuxTest::another_program_takes_the_port_while_the_outcome_box_shows_data() {
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<QString>("title");
    QTest::newRow("success") << QByteArray("exit 0") << QStringLiteral("Success");
    QTest::newRow("failure") << QByteArray("exit 1") << QStringLiteral("Flashing Failed");
    QTest::newRow("avrdude that cannot start") << QByteArray() << QStringLiteral("Error");
}

void FlashLinuxTest::another_program_takes_the_port_while_the_outcome_box_shows() {
    QFETCH(QByteArray, behaviour);
    QFETCH(QString, title);
    if (behaviour.isEmpty())
        QFile::setPermissions(AVRDUDE_EXE(), QFile::ReadOwner | QFile::WriteOwner);
    else
        stand_in.set_behaviour(behaviour);
    const auto executable_again = qScopeGuard(
        [] { QFile::setPermissions(AVRDUDE_EXE(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    // A Qt program, which opens the port only once it has its lock.
    bool taken_with_the_box = false;
    catcher.looking = [&](QMessageBox *) {
        const PortHolder holder(QStringLiteral(HOLD_PORT_PROGRAM), pty.path());
        taken_with_the_box = holder.holds();
    };
    const auto stop_looking = qScopeGuard([&] { catcher.looking = {}; });

    QTest::mouseClick(parts().flash_button, Qt::LeftButton);
    const auto boxes = catcher.take();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, title);
    QVERIFY2(taken_with_the_box, qPrintable(QStringLiteral("another program could not open %1 while the "
                                                           "\"%2\" box showed: the flash still held its lock")
                                                .arg(pty.path(), title)));
}

void FlashLinuxTest::an_image_over_4_gib_in_the_library_is_offered_and_flashed_as_any_other() {
    const QString folder = stand_in.fixture.library() + QStringLiteral("/Large");
    const QString large = folder + QStringLiteral("/large.hex");
    temp_tree::make_sparse_file(large, temp_tree::over_4_gib);
    temp_tree::make_file(folder + QStringLiteral("/small.hex"));
    QTest::mouseClick(parts().reload_firmware_button, Qt::LeftButton);
    QVERIFY(pick(parts().folder_combo, QStringLiteral("Large")));
    QVERIFY(pick(parts().hex_combo, QStringLiteral("large.hex")));

    QTest::mouseClick(parts().flash_button, Qt::LeftButton);
    const auto boxes = catcher.take();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    const Received run = stand_in.received();
    QCOMPARE(run.arguments.value(13), QStringLiteral("-Uflash:w:") + large + QStringLiteral(":i"));
    // The stand-in, built as the program is, opens it: without 64-bit offsets fopen() fails with EOVERFLOW.
    QCOMPARE(run.fields.value(QStringLiteral("image-opens")), QStringLiteral("yes"));
}

QTEST_MAIN(FlashLinuxTest)
#include "flash_test_linux.moc"
