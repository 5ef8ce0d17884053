// SPDX-License-Identifier: GPL-3.0-or-later
// Tavrelle's start-up as app/main.cpp does it, with a watch for the window's first frame.

#include "catalogue.h"
#include "first_paint.h"
#include "tavrelle.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    report_step("application");
    fix_resource_paths();
    Tavrelle window;
    report_step("window");
    const FirstPaint first_paint(&window);
    window.show();
    return app.exec();
}
