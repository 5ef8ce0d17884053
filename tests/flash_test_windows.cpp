// SPDX-License-Identifier: GPL-3.0-or-later
// The flash command where Windows differs: how long an image path may be for avrdude to open it.
#include "support/box_catcher.h"
#include "support/pty.h"
#include "support/stand_in_base.h"

#include <QTest>

#include <memory>

using namespace temp_tree;

class FlashWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void an_image_path_reaches_avrdude_up_to_windows_limit_data();
    void an_image_path_reaches_avrdude_up_to_windows_limit();

private:
    // A path of exactly that many characters to an image under the resource base, in folders of at
    // most 200 characters each.
    QString image_path_of(qsizetype length) const;

    StandInBase stand_in;
    BoxCatcher catcher;
    Pty pty;
    std::unique_ptr<Tavrelle> window;
    WindowProbe parts() const { return WindowProbe(*window); }
};

void FlashWindowsTest::initTestCase() {
    QVERIFY(stand_in.lay_out());
}

void FlashWindowsTest::init() {
    stand_in.set_behaviour("exit 0");
    stand_in.forget_run();
    stand_in.fixture.ports = {pty.path()};
    window = stand_in.fixture.open_window();
    catcher.take();
}

QString FlashWindowsTest::image_path_of(qsizetype length) const {
    const QString name = QStringLiteral("/x.hex");
    QString path = stand_in.fixture.path(QStringLiteral("long"));
    while (length - path.size() - name.size() > 0) {
        const qsizetype left = length - path.size() - name.size();
        // A separator and at least one letter, and never a single separator left over.
        const qsizetype folder = left <= 201 ? left : left == 202 ? 200 : 201;
        path += QLatin1Char('/') + QString(folder - 1, u'd');
    }
    return path + name;
}

void FlashWindowsTest::an_image_path_reaches_avrdude_up_to_windows_limit_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("passed");
    // Where long paths are not enabled (never under Wine), Windows opens a path that fits MAX_PATH, 260,
    // with its terminating NUL.
    QTest::newRow("259 characters") << 259 << true;
    QTest::newRow("260 characters") << 260 << false;
}

void FlashWindowsTest::an_image_path_reaches_avrdude_up_to_windows_limit() {
    QFETCH(int, length);
    QFETCH(bool, passed);
    const QString path = image_path_of(length);
    QCOMPARE(path.size(), length);
    make_file(path);
    stand_in.fixture.dialog_answer = path;
    QTest::mouseClick(parts().browse_hex_button, Qt::LeftButton);

    QTest::mouseClick(parts().flash_button, Qt::LeftButton);
    const auto boxes = catcher.take();
    remove(stand_in.fixture.path(QStringLiteral("long")));
    QCOMPARE(boxes.size(), 1);
    const Received run = stand_in.received();
    if (passed) {
        QCOMPARE(boxes[0].title, QStringLiteral("Success"));
        QCOMPARE(run.arguments.value(13), QStringLiteral("-Uflash:w:") + path + QStringLiteral(":i"));
        QCOMPARE(run.fields.value(QStringLiteral("image-opens")), QStringLiteral("yes"));
        return;
    }
    QCOMPARE(boxes[0].title, QStringLiteral("Error"));
    QVERIFY2(
        boxes[0].text.contains(QDir::toNativeSeparators(path)) &&
            boxes[0].text.contains(QStringLiteral("is %1 characters long; Windows opens paths of no more "
                                                  "than %2 characters")
                                       .arg(length)
                                       .arg(length - 1)),
        qPrintable(boxes[0].text));
    QVERIFY(!run.ran);
}

QTEST_MAIN(FlashWindowsTest)
#include "flash_test_windows.moc"
