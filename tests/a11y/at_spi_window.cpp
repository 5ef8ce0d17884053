// SPDX-License-Identifier: GPL-3.0-or-later
// The window as the user gets it, for a screen reader to read over the platform's accessibility
// bridge: one serial port, a pseudo-terminal that the port probe finds free, and a file dialog that
// answers with the path given as argument.
#include "catalogue.h"
#include "support/pty.h"
#include "tavrelle.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const QString chosen = app.arguments().value(1);
    fix_resource_paths();
    const Pty port;
    Tavrelle window({[&port] { return QStringList{port.path()}; }, [chosen](QWidget *) { return chosen; }});
    window.show();
    return app.exec();
}
