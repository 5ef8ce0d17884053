// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial_ports.h"

#include "serial_ports_platform.h"

#include <QSerialPort>
#include <QSerialPortInfo>

QStringList list_serial_ports() {
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports)
        names.append(serial_ports_platform::name_to_open(port.portName(), port.systemLocation()));
    return names;
}

bool check_com_available(const QString &port_name) {
    // QSerialPort has no read time-out to set: it only matters to reads, and the probe reads nothing.
    QSerialPort port(port_name);
    if (!port.setBaudRate(QSerialPort::Baud115200) || !port.open(QIODevice::ReadWrite))
        return false;
    port.close();
    return port.error() == QSerialPort::NoError;
}
