// SPDX-License-Identifier: GPL-3.0-or-later
// A second copy of Tavrelle, in a process of its own, for the end-to-end test of two copies on one
// board: second_copy PORT IMAGE WITNESS. Opens the window on the port with the image chosen manually
// and prints "ready"; at a line on its standard input presses FLASH, then prints the title of each box
// it was shown ("box TITLE") and ends. Its avrdude is the system's, started through a script that first
// creates the file WITNESS, so that the test sees whether this copy started one.

#include "support/window_fixture.h"

#include <QApplication>
#include <QFile>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const QString port = QString::fromLocal8Bit(argv[1]);
    WindowFixture fixture;
    QFile script(AVRDUDE_EXE());
    if (!QDir().mkpath(QFileInfo(AVRDUDE_EXE()).path()) ||
        !QFile::link(QStringLiteral(SYSTEM_AVRDUDE_CONF), AVRDUDE_CONF()) ||
        !script.open(QIODevice::WriteOnly))
        return 1;
    script.write("#!/bin/sh\n: > '" + QFile::encodeName(QString::fromLocal8Bit(argv[3])) + "'\nexec '" +
                 SYSTEM_AVRDUDE "' \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    BoxCatcher catcher;
    QDir().mkpath(fixture.library());
    fixture.ports = {port};
    fixture.dialog_answer = QString::fromLocal8Bit(argv[2]);
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    parts.browse_hex_button->click();
    std::puts("ready");
    std::fflush(stdout);

    std::string go;
    if (!std::getline(std::cin, go))
        return 1;
    parts.flash_button->click();
    for (const CaughtBox &box : catcher.take())
        std::printf("box %s\n", qPrintable(box.title));
    std::fflush(stdout);
    return 0;
}
