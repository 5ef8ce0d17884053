// SPDX-License-Identifier: GPL-3.0-or-later
// The floors of the start-up benchmark, one empty window of Tavrelle's size, shown as main() shows
// Tavrelle's. Without an option the window is empty: the floor for any Qt Widgets program. With
// --start-up-work it lists the serial ports and the firmware library's folders in the working
// directory, as Tavrelle must before its first frame, and draws one label that names the first port
// and the first folder: the floor for what Tavrelle does at start.

#include "catalogue.h"
#include "first_paint.h"

#include <QApplication>
#include <QLabel>
#include <QSerialPortInfo>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const bool start_up_work = argc > 1 && std::strcmp(argv[1], "--start-up-work") == 0;
    report_step("application");
    QWidget window;
    if (start_up_work) {
        const auto ports = QSerialPortInfo::availablePorts();
        QString text = ports.isEmpty() ? QStringLiteral("COM Port") : ports.first().portName();
        fix_resource_paths();
        text += QLatin1Char(' ') + discover_firmware_folders().value(0);
        auto *label = new QLabel(text, &window);
        label->move(10, 5);
    }
    report_step("window");
    window.setFixedSize(380, 380);
    const FirstPaint first_paint(&window);
    window.show();
    return app.exec();
}
