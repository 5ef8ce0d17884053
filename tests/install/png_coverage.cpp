// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QImage>
#include <QTextStream>

// Prints "<width> <height> <pixels not fully transparent>" for the PNG named on the command line, so
// that a test can tell a drawn picture from an empty or unreadable one.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QImage image(QString::fromLocal8Bit(argv[1]), "PNG");
    if (image.isNull())
        return 1;
    qsizetype drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += qAlpha(image.pixel(x, y)) != 0;
    QTextStream(stdout) << image.width() << ' ' << image.height() << ' ' << drawn << '\n';
    return 0;
}
