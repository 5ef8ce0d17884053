// SPDX-License-Identifier: GPL-3.0-or-later
// A Windows program, as Tavrelle is one, that runs a command the way the flash command runs avrdude.
// Started without a console, it has none; with "--console" it makes one of its own first, as a program
// started from a console window has one. It writes its own console window's handle ("none" without one)
// into REPORT, and exits with the command's status (255 when the run did not end in an exit).
// Usage: run_as_program [--console] REPORT PROGRAM [ARGUMENTS...]

#include "avrdude_run.h"

#include <QCoreApplication>
#include <QFile>

#include <windows.h>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("--console")) {
        arguments.removeFirst();
        if (!AllocConsole())
            return 254;
    }
    if (arguments.size() < 2)
        return 253;
    QFile report(arguments.takeFirst());
    const HWND console = GetConsoleWindow();
    if (!report.open(QIODevice::WriteOnly) ||
        report.write(console ? QByteArray::number(reinterpret_cast<qulonglong>(console)) : "none") < 0)
        return 252;
    report.close();
    const RunOutcome outcome = run_command(arguments);
    return outcome.kind == RunOutcome::Kind::Exited ? outcome.exit_status : 255;
}
