// SPDX-License-Identifier: GPL-3.0-or-later
// Tavrelle's start-up as app/main.cpp does it, with a watch for the window's first frame.

#include "catalogue.h"
#include "first_paint.h"
#include "tavrelle.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const long long application_ready = monotonic_ns();
    fix_resource_paths();
    Tavrelle window;
    print_stamp("application", application_ready);
    print_stamp("window", monotonic_ns());
    const FirstPaint first_paint(&window);
    window.show();
    return app.exec();
}
