// SPDX-License-Identifier: GPL-3.0-or-later
// Holds a serial port open through Qt's serial library, as another program would, until its
// standard input closes. Prints "held" once the port is open.

#include <QCoreApplication>
#include <QSerialPort>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "hold_port: %s\n", qPrintable(port.errorString()));
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
