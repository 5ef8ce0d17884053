// SPDX-License-Identifier: GPL-3.0-or-later
// The floors of the start-up benchmark, one empty window of Tavrelle's size, shown as main() shows
// Tavrelle's. Without an option the window is empty: the floor for any Qt Widgets program. With
// --ports-label, the window lists the serial ports first and draws one label, the floor for a program
// that needs the serial library and a text at all. With --start-up-work it also lists the firmware
// library's folders in the working directory, as Tavrelle must before its first frame, and the label
// names the first port and the first folder: the floor for what Tavrelle does at start.

#include "catalogue.h"
#include "first_paint.h"

#include <QApplication>
#include <QLabel>
#include <QSerialPortInfo>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const auto option = [&](const char *name) { return argc > 1 && std::strcmp(argv[1], name) == 0; };
    const bool start_up_work = option("--start-up-work");
    const bool ports_label = start_up_work || option("--ports-label");
    report_step("application");
    QWidget window;
    if (ports_label) {
        const auto ports = QSerialPortInfo::availablePorts();
        QString text = ports.isEmpty() ? QStringLiteral("COM Port") : ports.first().portName();
        if (start_up_work) {
            fix_resource_paths();
            text += QLatin1Char(' ') + discover_firmware_folders().value(0);
        }
        auto *label = new QLabel(text, &window);
        label->move(10, 5);
    }
    report_step("window");
    window.setFixedSize(380, 380);
    const FirstPaint first_paint(&window);
    window.show();
    return app.exec();
}
