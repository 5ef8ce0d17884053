// SPDX-License-Identifier: GPL-3.0-or-later
// The port probe and how the port list names a port, on every platform, each with its own ports. What
// one platform alone shows is in a program of its own beside this one (port_probe_test_linux.cpp,
// port_probe_test_windows.cpp).
#include "serial_ports.h"
#include "serial_ports_platform.h"
#include "support/pty.h"

#include <QList>
#include <QSerialPort>
#include <QTest>

#include <utility>

namespace {

// What the serial library tells of a port, and the name the port list shows for it.
struct Naming {
    const char *tag;
    QString port_name;
    QString system_location;
    QString listed;
};

// The platform's ports, which the shared cases take as their rows.
#ifdef Q_OS_WIN
// Ports beside the test's own terminal: COM10 and above are where a name's length goes wrong.
const QStringList other_free_ports = {QStringLiteral(WINE_HIGH_PORT)};
const QList<std::pair<const char *, QString>> not_ports = {
    {"an unmapped COM port", QStringLiteral("COM9")},
    {"a COM port past those mapped", QStringLiteral("COM99")},
    {"not a port name", QStringLiteral("TAVRELLE")},
    {"a folder", QStringLiteral("C:/windows")},
    {"a regular file", QStringLiteral("C:/windows/win.ini")},
};
// avrdude opens a Windows port by its COM name.
const QList<Naming> namings = {
    {"COM port", QStringLiteral("COM3"), QStringLiteral("\\\\.\\COM3"), QStringLiteral("COM3")},
    {"COM port above 9", QStringLiteral("COM12"), QStringLiteral("\\\\.\\COM12"), QStringLiteral("COM12")},
    {"no device path", QStringLiteral("COM21"), QString(), QStringLiteral("COM21")},
};
#else
const QStringList other_free_ports = {};
const QList<std::pair<const char *, QString>> not_ports = {
    {"no such device", QStringLiteral("/dev/ttyTAVRELLE-none")},
    {"a bare name", QStringLiteral("COM3")},
    {"a folder", QStringLiteral("/tmp")},
    {"a regular file", QStringLiteral("/etc/hostname")},
};
// avrdude opens the device path, not the bare name.
const QList<Naming> namings = {
    {"USB serial adapter", QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0"),
     QStringLiteral("/dev/ttyUSB0")},
    {"USB ACM board", QStringLiteral("ttyACM0"), QStringLiteral("/dev/ttyACM0"),
     QStringLiteral("/dev/ttyACM0")},
    {"platform port", QStringLiteral("ttyS0"), QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS0")},
    {"no device path", QStringLiteral("ttyX0"), QString(), QStringLiteral("ttyX0")},
};
#endif

} // namespace

class PortProbeTest : public QObject {
    Q_OBJECT

private slots:
    void a_free_port_is_available_and_left_free_data();
    void a_free_port_is_available_and_left_free();
    void a_port_that_is_not_there_is_busy_data();
    void a_port_that_is_not_there_is_busy();
    void a_port_is_named_as_avrdude_opens_it_data();
    void a_port_is_named_as_avrdude_opens_it();

private:
    const Pty pty;
};

void PortProbeTest::a_free_port_is_available_and_left_free_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("the test's terminal") << pty.path();
    for (const QString &port : other_free_ports)
        QTest::newRow(qPrintable(port)) << port;
}

void PortProbeTest::a_free_port_is_available_and_left_free() {
    QFETCH(QString, port);
    QVERIFY(check_com_available(port));

    // The probe let go of the port: another program can take it at once.
    QSerialPort other(port);
    QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    other.close();
    QVERIFY(check_com_available(port));
}

void PortProbeTest::a_port_that_is_not_there_is_busy_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("empty") << QString();
    for (const auto &[tag, port] : not_ports)
        QTest::newRow(tag) << port;
}

void PortProbeTest::a_port_that_is_not_there_is_busy() {
    QFETCH(QString, port);
    // The answer is the same as for a port that is held. A caller cannot tell from it whether the
    // port is in use or not there at all.
    QVERIFY(!check_com_available(port));
}

void PortProbeTest::a_port_is_named_as_avrdude_opens_it_data() {
    QTest::addColumn<QString>("port_name");
    QTest::addColumn<QString>("system_location");
    QTest::addColumn<QString>("listed");
    for (const Naming &naming : namings)
        QTest::newRow(naming.tag) << naming.port_name << naming.system_location << naming.listed;
}

void PortProbeTest::a_port_is_named_as_avrdude_opens_it() {
    QFETCH(QString, port_name);
    QFETCH(QString, system_location);
    QFETCH(QString, listed);
    QCOMPARE(serial_ports_platform::name_to_open(port_name, system_location), listed);
}

// These tests open no window, so a plain QCoreApplication is enough and no display is needed to
// run them.
QTEST_GUILESS_MAIN(PortProbeTest)
#include "port_probe_test.moc"
