// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for any Qt Widgets program: one empty window of Tavrelle's size, shown as main() shows
// Tavrelle's.

#include "first_paint.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const long long application_ready = monotonic_ns();
    QWidget window;
    print_stamp("application", application_ready);
    print_stamp("window", monotonic_ns());
    window.setFixedSize(380, 380);
    const FirstPaint first_paint(&window);
    window.show();
    return app.exec();
}
