// SPDX-License-Identifier: GPL-3.0-or-later
// Holds a serial port open until its standard input closes: through Qt's serial library, as another
// program would, or with --no-lock as a plain open() of the tty, as avrdude and terminals hold a port,
// with no lock and no exclusive mode. Prints "held" once the port is open.

#include <QCoreApplication>
#include <QFile>
#include <QSerialPort>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const bool plain = argc == 3 && std::strcmp(argv[1], "--no-lock") == 0;
    if (argc != 2 && !plain)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[argc - 1]);
    QSerialPort port(path);
    int fd = -1;
    if (plain) {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "hold_port: %s\n", std::strerror(errno));
            return 1;
        }
    } else if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "hold_port: %s\n", qPrintable(port.errorString()));
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    if (fd >= 0)
        ::close(fd);
    return 0;
}
