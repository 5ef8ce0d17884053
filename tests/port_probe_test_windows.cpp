// SPDX-License-Identifier: GPL-3.0-or-later
// The port lock and the port list on Windows, under the Wine prefix's COM ports; the cases that every
// platform shares are in port_probe_test.cpp. A port that another program holds is shown busy on Linux
// only: Wine opens the device behind a COM port for every open, so a second open of a held port
// succeeds, where Windows refuses it.
#include "serial_ports.h"
#include "serial_ports_platform.h"
#include "support/pty.h"

#include <QTest>

#include <windows.h>

#include <iterator>

class PortProbeWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void the_port_lock_holds_nothing();
    void ports_are_listed_by_the_name_avrdude_opens();
};

// Windows lets a port open only once: there is no lock, and the port stays free for others.
void PortProbeWindowsTest::the_port_lock_holds_nothing() {
    const Pty pty;
    const auto lock = PortLock::take(pty.path());
    QVERIFY(lock);
    QVERIFY(PortLock::take(pty.path()));
    QVERIFY(check_com_available(pty.path()));
}

// On Linux the serial library lists only ports with a driver behind them, which no test can make (it
// lists no pseudo-terminal), so what the machine lists is checked here only; the naming is checked on
// both (port_probe_test.cpp).
void PortProbeWindowsTest::ports_are_listed_by_the_name_avrdude_opens() {
    // The COM names in the order of the system's own list of serial ports, which Wine makes from the
    // ports its prefix maps; COM10 and above are where a name's length or order goes wrong.
    QStringList registered;
    HKEY key = nullptr;
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key),
             LONG(ERROR_SUCCESS));
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        wchar_t data[256];
        DWORD name_length = std::size(name);
        DWORD data_size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &name_length, nullptr, &type, reinterpret_cast<BYTE *>(data),
                          &data_size) != ERROR_SUCCESS)
            break;
        registered << QString::fromWCharArray(data, int(data_size / sizeof(wchar_t))).remove(QChar(0));
    }
    RegCloseKey(key);
    for (const char *mapped : {WINE_TERMINAL_PORT, WINE_HIGH_PORT, WINE_BOARD_PORT})
        QVERIFY2(registered.contains(QLatin1String(mapped)), qPrintable(registered.join(QLatin1Char(' '))));
    QCOMPARE(list_serial_ports(), registered);
}

QTEST_GUILESS_MAIN(PortProbeWindowsTest)
#include "port_probe_test_windows.moc"
