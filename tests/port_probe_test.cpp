// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial_ports.h"
#include "serial_ports_platform.h"
#include "support/pty.h"

#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

class PortProbeTest : public QObject {
    Q_OBJECT

private slots:
    void a_free_port_is_available_and_left_free();
    void a_port_held_by_another_program_is_busy();
    void a_port_that_is_not_there_is_busy_data();
    void a_port_that_is_not_there_is_busy();
    void a_port_is_named_as_avrdude_opens_it_data();
    void a_port_is_named_as_avrdude_opens_it();
    void ports_are_listed_by_the_name_avrdude_opens();
};

void PortProbeTest::a_free_port_is_available_and_left_free() {
    const Pty pty;
#ifdef Q_OS_WIN
    QVERIFY(check_com_available(pty.path()));
    QVERIFY(check_com_available(QStringLiteral(WINE_HIGH_PORT)));
#else
    OpenWatch watch(pty.path());
    QVERIFY(check_com_available(pty.path()));
    QVERIFY(watch.opened());
#endif

    // The probe let go of the port: another program can take it at once.
    QSerialPort other(pty.path());
    QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    other.close();
    QVERIFY(check_com_available(pty.path()));
}

void PortProbeTest::a_port_held_by_another_program_is_busy() {
#ifdef Q_OS_WIN
    QSKIP("Wine does not lock COM ports: a second open of a held port succeeds");
#else
    const Pty pty;
    {
        const PortHolder holder(QStringLiteral(HOLD_PORT_PROGRAM), pty.path());
        QVERIFY(holder.holds());
        QVERIFY(!check_com_available(pty.path()));
    }
    QVERIFY(check_com_available(pty.path()));
#endif
}

void PortProbeTest::a_port_that_is_not_there_is_busy_data() {
    QTest::addColumn<QString>("port");
#ifdef Q_OS_WIN
    QTest::newRow("an unmapped COM port") << QStringLiteral("COM9");
    QTest::newRow("a COM port past those mapped") << QStringLiteral("COM99");
    QTest::newRow("not a port name") << QStringLiteral("TAVRELLE");
    QTest::newRow("a folder") << QStringLiteral("C:/windows");
    QTest::newRow("a regular file") << QStringLiteral("C:/windows/win.ini");
#else
    QTest::newRow("no such device") << QStringLiteral("/dev/ttyTAVRELLE-none");
    QTest::newRow("a bare name") << QStringLiteral("COM3");
    QTest::newRow("a folder") << QStringLiteral("/tmp");
    QTest::newRow("a regular file") << QStringLiteral("/etc/hostname");
#endif
    QTest::newRow("empty") << QString();
}

void PortProbeTest::a_port_that_is_not_there_is_busy() {
    QFETCH(QString, port);
    QVERIFY(!check_com_available(port));
}

void PortProbeTest::a_port_is_named_as_avrdude_opens_it_data() {
    // What the serial library tells of a port, and the name the port list shows for it.
    QTest::addColumn<QString>("port_name");
    QTest::addColumn<QString>("system_location");
    QTest::addColumn<QString>("listed");
#ifdef Q_OS_WIN
    QTest::newRow("COM port") << "COM3"
                              << "\\\\.\\COM3"
                              << "COM3";
    QTest::newRow("COM port above 9") << "COM12"
                                      << "\\\\.\\COM12"
                                      << "COM12";
    QTest::newRow("no device path") << "COM21"
                                    << ""
                                    << "COM21";
#else
    QTest::newRow("USB serial adapter") << "ttyUSB0"
                                        << "/dev/ttyUSB0"
                                        << "/dev/ttyUSB0";
    QTest::newRow("USB ACM board") << "ttyACM0"
                                   << "/dev/ttyACM0"
                                   << "/dev/ttyACM0";
    QTest::newRow("platform port") << "ttyS0"
                                   << "/dev/ttyS0"
                                   << "/dev/ttyS0";
    QTest::newRow("no device path") << "ttyX0"
                                    << ""
                                    << "ttyX0";
#endif
}

void PortProbeTest::a_port_is_named_as_avrdude_opens_it() {
    QFETCH(QString, port_name);
    QFETCH(QString, system_location);
    QFETCH(QString, listed);
    QCOMPARE(serial_ports_platform::name_to_open(port_name, system_location), listed);
}

void PortProbeTest::ports_are_listed_by_the_name_avrdude_opens() {
#ifdef Q_OS_WIN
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
#else
    // On Linux that is the device path; the list is whatever the machine has, possibly none.
    const QStringList ports = list_serial_ports();
    for (const QString &port : ports)
        QVERIFY2(port.startsWith(QLatin1String("/dev/")), qPrintable(port));
#endif
}

QTEST_GUILESS_MAIN(PortProbeTest)
#include "port_probe_test.moc"
