// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for any Qt Widgets program: one empty window of Tavrelle's size, shown as main() shows
// Tavrelle's. With --ports-label, the window lists the serial ports first and draws one label, the floor
// for a program that needs the serial library and a text at all.

#include "first_paint.h"

#include <QApplication>
#include <QLabel>
#include <QSerialPortInfo>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const bool ports_label = argc > 1 && std::strcmp(argv[1], "--ports-label") == 0;
    report_step("application");
    QWidget window;
    if (ports_label) {
        const auto ports = QSerialPortInfo::availablePorts();
        auto *label =
            new QLabel(ports.isEmpty() ? QStringLiteral("COM Port") : ports.first().portName(), &window);
        label->move(10, 5);
    }
    report_step("window");
    window.setFixedSize(380, 380);
    const FirstPaint first_paint(&window);
    window.show();
    return app.exec();
}
