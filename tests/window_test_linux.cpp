// SPDX-License-Identifier: GPL-3.0-or-later
// The window where Linux differs: it carries the program's icon itself, which window managers and
// taskbars read. Windows gives the window the executable's icon resource, which the ZIP's test
// compares.
#include "support/window_fixture.h"

#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class WindowLinuxTest : public QObject {
    Q_OBJECT

private slots:
    void the_window_carries_the_programs_icon_in_every_size();

private:
    WindowFixture fixture;
};

void WindowLinuxTest::the_window_carries_the_programs_icon_in_every_size() {
    const auto window = fixture.open_window();
    // Each size as the SVG renders it, so that no size is a scaled copy of another and none is missing.
    const QTemporaryDir renders;
    QVERIFY(renders.isValid());
    for (const int size : {16, 32, 48, 256}) {
        const QString reference = renders.filePath(QStringLiteral("%1.png").arg(size));
        QCOMPARE(QProcess::execute(QStringLiteral("rsvg-convert"),
                                   {QStringLiteral("-w"), QString::number(size), QStringLiteral("-h"),
                                    QString::number(size), QStringLiteral("-o"), reference,
                                    QStringLiteral(PROGRAM_ICON_SVG)}),
                 0);
        const QImage expected = QImage(reference).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY(!expected.isNull());
        const QImage carried = window->windowIcon()
                                   .pixmap(QSize(size, size), 1.0)
                                   .toImage()
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY2(carried == expected, qPrintable(QStringLiteral("the %1 px icon").arg(size)));
    }
}

QTEST_MAIN(WindowLinuxTest)
#include "window_test_linux.moc"
