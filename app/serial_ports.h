// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The system's serial ports in the serial library's order, each by the name avrdude opens. The listing
// does not fail: a port that the serial library cannot read is left out.
QStringList list_serial_ports();

// Opens the port at 115200 baud and closes it at once; false when the serial library could not
// (held by another program, absent or refused alike). Nothing is written or read.
bool check_com_available(const QString &port);
