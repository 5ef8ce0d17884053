// SPDX-License-Identifier: GPL-3.0-or-later
// The port probe and the port list on Windows, under the Wine prefix's COM ports. A port that another
// program holds is shown busy on Linux only: Wine opens the device behind a COM port for every open,
// so a second open of a held port succeeds, where Windows refuses it.
#include "serial_ports.h"
#include "serial_ports_platform.h"
#include "support/pty.h"

#include <QSerialPort>
#include <QTest>

#include <windows.h>

#include <iterator>

class PortProbeWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void a_free_port_is_available_and_left_free();
    void the_port_lock_is_the_one_qt_takes();
    void a_port_that_is_not_there_is_busy_data();
    void a_port_that_is_not_there_is_busy();
    void a_port_is_named_as_avrdude_opens_it_data();
    void a_port_is_named_as_avrdude_opens_it();
    void ports_are_listed_by_the_name_avrdude_opens();
};

void PortProbeWindowsTest::a_free_port_is_available_and_left_free() {
    const Pty pty;
    QVERIFY(check_com_available(pty.path()));
    QVERIFY(check_com_available(QStringLiteral(WINE_HIGH_PORT)));

    // The probe let go of the port: another program can take it at once.
    QSerialPort other(pty.path());
    QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    other.close();
    QVERIFY(check_com_available(pty.path()));
}

// Windows lets a port open only once: there is no lock, and the port stays free for others.
void PortProbeWindowsTest::the_port_lock_is_the_one_qt_takes() {
    const Pty pty;
    const auto lock = PortLock::take(pty.path());
    QVERIFY(lock);
    QVERIFY(PortLock::take(pty.path()));
    QVERIFY(check_com_available(pty.path()));
}

void PortProbeWindowsTest::a_port_that_is_not_there_is_busy_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("an unmapped COM port") << QStringLiteral("COM9");
    QTest::newRow("a COM port past those mapped") << QStringLiteral("COM99");
    QTest::newRow("not a port name") << QStringLiteral("TAVRELLE");
    QTest::newRow("a folder") << QStringLiteral("C:/windows");
    QTest::newRow("a regular file") << QStringLiteral("C:/windows/win.ini");
    QTest::newRow("empty") << QString();
}

void PortProbeWindowsTest::a_port_that_is_not_there_is_busy() {
    QFETCH(QString, port);
    QVERIFY(!check_com_available(port));
}

void PortProbeWindowsTest::a_port_is_named_as_avrdude_opens_it_data() {
    // What the serial library tells of a port, and the name the port list shows for it.
    QTest::addColumn<QString>("port_name");
    QTest::addColumn<QString>("system_location");
    QTest::addColumn<QString>("listed");
    QTest::newRow("COM port") << "COM3"
                              << "\\\\.\\COM3"
                              << "COM3";
    QTest::newRow("COM port above 9") << "COM12"
                                      << "\\\\.\\COM12"
                                      << "COM12";
    QTest::newRow("no device path") << "COM21"
                                    << ""
                                    << "COM21";
}

void PortProbeWindowsTest::a_port_is_named_as_avrdude_opens_it() {
    QFETCH(QString, port_name);
    QFETCH(QString, system_location);
    QFETCH(QString, listed);
    QCOMPARE(serial_ports_platform::name_to_open(port_name, system_location), listed);
}

// On Linux the serial library lists only ports with a driver behind them, which no test can make (it
// lists no pseudo-terminal), so what the machine lists is checked here only; the naming is checked on
// both.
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
