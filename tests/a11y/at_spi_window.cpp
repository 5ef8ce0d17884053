// SPDX-License-Identifier: GPL-3.0-or-later
// The window as the user gets it, for a screen reader to read over the platform's accessibility
// bridge: one fixed serial port, and a file dialog that answers with the path given as argument.
#include "catalogue.h"
#include "tavrelle.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const QString chosen = app.arguments().value(1);
    fix_resource_paths();
    Tavrelle window(
        {[] { return QStringList{QStringLiteral("/dev/ttyUSB0")}; }, [chosen](QWidget *) { return chosen; }});
    window.show();
    return app.exec();
}
