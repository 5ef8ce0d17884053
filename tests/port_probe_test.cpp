// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial_ports.h"
#include "support/pty.h"

#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

class PortProbeTest : public QObject {
    Q_OBJECT

private slots:
    void a_free_port_is_available_and_left_free();
    void a_port_held_by_another_program_is_busy();
    void a_port_that_is_not_there_is_busy_data();
    void a_port_that_is_not_there_is_busy();
    void ports_are_listed_by_the_name_avrdude_opens();
};

void PortProbeTest::a_free_port_is_available_and_left_free() {
    const Pty pty;
    OpenWatch watch(pty.path());
    QVERIFY(check_com_available(pty.path()));
    QVERIFY(watch.opened());

    // The probe let go of the port: another program can take it at once.
    QSerialPort other(pty.path());
    QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    other.close();
    QVERIFY(check_com_available(pty.path()));
}

void PortProbeTest::a_port_held_by_another_program_is_busy() {
    const Pty pty;
    {
        const PortHolder holder(QStringLiteral(HOLD_PORT_PROGRAM), pty.path());
        QVERIFY(holder.holds());
        QVERIFY(!check_com_available(pty.path()));
    }
    QVERIFY(check_com_available(pty.path()));
}

void PortProbeTest::a_port_that_is_not_there_is_busy_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("no such device") << QStringLiteral("/dev/ttyTAVRELLE-none");
    QTest::newRow("a bare name") << QStringLiteral("COM3");
    QTest::newRow("empty") << QString();
    QTest::newRow("a folder") << QStringLiteral("/tmp");
    QTest::newRow("a regular file") << QStringLiteral("/etc/hostname");
}

void PortProbeTest::a_port_that_is_not_there_is_busy() {
    QFETCH(QString, port);
    QVERIFY(!check_com_available(port));
}

void PortProbeTest::ports_are_listed_by_the_name_avrdude_opens() {
    // On Linux that is the device path; the list is whatever the machine has, possibly none.
    const QStringList ports = list_serial_ports();
    for (const QString &port : ports)
        QVERIFY2(port.startsWith(QLatin1String("/dev/")), qPrintable(port));
}

QTEST_GUILESS_MAIN(PortProbeTest)
#include "port_probe_test.moc"
