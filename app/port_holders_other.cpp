// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial_ports_platform.h"

namespace serial_ports_platform {

// Windows opens a COM port for one handle at a time, so the probe's own open already fails while
// another program holds the port. Wine does not keep that promise, which is why the Windows suite
// cannot show a busy port.
bool held_by_another_process(const QString &) {
    return false;
}

QString lock_file_path(const QString &) {
    return {};
}

} // namespace serial_ports_platform
