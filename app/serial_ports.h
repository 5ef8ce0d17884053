// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QLockFile;

// The system's serial ports in the serial library's order, each by the name avrdude opens. The listing
// does not fail: a port that the serial library cannot read is left out.
QStringList list_serial_ports();

// Opens the port at 115200 baud and closes it at once; false when the serial library could not
// (held by another program, absent or refused alike), and on Linux also when another process has the
// port open, which the open alone does not tell: avrdude and terminals take no lock. Nothing is
// written or read.
bool check_com_available(const QString &port);

// The port's lock, which Qt's serial library and other well-behaved programs take before they open a
// port and honour, held for as long as this lives: those programs then keep off the port. Off Linux
// it holds nothing.
class PortLock {
public:
    // None when another process holds the lock.
    static std::optional<PortLock> take(const QString &port);

    PortLock(PortLock &&) noexcept;
    ~PortLock();

private:
    explicit PortLock(std::unique_ptr<QLockFile> held);

    std::unique_ptr<QLockFile> lock;
};
