// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue.h"
#include "dll_search.h"
#include "tavrelle.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    restrict_dll_search();
    // Lets the window manager match the window with the desktop entry, and so with its icon.
    QApplication::setDesktopFileName(QStringLiteral(TAVRELLE_APP_ID));
    QApplication::setApplicationVersion(QStringLiteral(TAVRELLE_VERSION));
    QApplication app(argc, argv);
    fix_resource_paths();
    Tavrelle window;
    window.show();
    return app.exec();
}
