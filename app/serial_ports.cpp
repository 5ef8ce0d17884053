// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial_ports.h"

#include "serial_ports_platform.h"

#include <QLockFile>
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
    // Asked while the probe holds the port, so that a program that opened it during the open is seen
    // too; the probe's own descriptor is this process's and does not count.
    const bool held_elsewhere = serial_ports_platform::held_by_another_process(port_name);
    port.close();
    return !held_elsewhere && port.error() == QSerialPort::NoError;
}

std::optional<PortLock> PortLock::take(const QString &port) {
    const QString path = serial_ports_platform::lock_file_path(port);
    if (path.isEmpty())
        return PortLock(nullptr);
    // As Qt's serial library takes it: a lock left by a process that has ended is taken over.
    auto lock = std::make_unique<QLockFile>(path);
    if (!lock->tryLock(0))
        return std::nullopt;
    return PortLock(std::move(lock));
}

PortLock::PortLock(std::unique_ptr<QLockFile> held)
    : lock(std::move(held)) {}
PortLock::PortLock(PortLock &&) noexcept = default;
PortLock::~PortLock() = default;
