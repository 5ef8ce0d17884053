// SPDX-License-Identifier: GPL-3.0-or-later
// The port probe where Linux shows what Wine cannot: a port that another program holds is busy, found
// by the scan of /proc for the port's holders, and the port's lock is the one that Qt takes. Wine opens
// the device behind a COM port for every open, so a second open of a held port succeeds there.
#include "serial_ports.h"
#include "serial_ports_platform.h"
#include "support/pty.h"
#include "support/temp_tree.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using serial_ports_platform::ProcessFiles;
// Qt Test carries data columns as meta-type values, so a whole process table can be a column only
// if its list type is known to that system.
Q_DECLARE_METATYPE(QList<ProcessFiles>)

class PortProbeLinuxTest : public QObject {
    Q_OBJECT

private slots:
    void the_probe_opens_the_port();
    // Qt Test pairs a slot with its rows by the _data suffix, so the two names have to change
    // together.
    void a_port_held_by_another_program_is_busy_data();
    void a_port_held_by_another_program_is_busy();
    void the_holders_are_the_other_processes_with_the_device_open_data();
    void the_holders_are_the_other_processes_with_the_device_open();
    void the_process_table_shows_each_process_s_devices();
    void the_scan_follows_no_descriptor_outside_dev();
    void a_file_over_4_gib_held_in_dev_leaves_the_scan_as_it_was();
    void the_port_lock_is_the_one_qt_takes_data();
    void the_port_lock_is_the_one_qt_takes();
};

// Seen through inotify, which Windows lacks: a probe that said "free" without opening the port would
// pass the shared case.
void PortProbeLinuxTest::the_probe_opens_the_port() {
    const Pty pty;
    // The watch must exist before the probe runs, since inotify reports only what happens after a
    // watch is added.
    OpenWatch watch(pty.path());
    QVERIFY(check_com_available(pty.path()));
    QVERIFY2(watch.opened(), "the probe called the port free without opening it");
}

void PortProbeLinuxTest::a_port_held_by_another_program_is_busy_data() {
    QTest::addColumn<bool>("takes_lock");
    QTest::addColumn<bool>("through_a_link");
    QTest::newRow("through Qt's serial library, which locks it") << true << false;
    // This holder takes no lock, so a probe that looked at the lock alone would call the port
    // free.
    QTest::newRow("by a plain open, as avrdude holds it") << false << false;
    // The holder opens one name and the probe is asked about both, so comparing the names as text
    // would not find the holder.
    QTest::newRow("by a plain open of a link to the device") << false << true;
}

void PortProbeLinuxTest::a_port_held_by_another_program_is_busy() {
    QFETCH(bool, takes_lock);
    QFETCH(bool, through_a_link);
    const Pty pty;
    const QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyACM0"));
    QVERIFY(QFile::link(pty.path(), link));
    {
        // The inner block bounds the holder's life: the checks after it rely on the holder being
        // gone once its destructor has run.
        const PortHolder holder(QStringLiteral(HOLD_PORT_PROGRAM), through_a_link ? link : pty.path(),
                                takes_lock ? PortHolder::Lock::taken : PortHolder::Lock::none);
        QVERIFY(holder.holds());
        QVERIFY(!check_com_available(pty.path()));
        QVERIFY(!check_com_available(link));
    }
    // Once the holder has ended, the port is free again, whichever name it goes by.
    QVERIFY(check_com_available(pty.path()));
    QVERIFY(check_com_available(link));
}

void PortProbeLinuxTest::the_holders_are_the_other_processes_with_the_device_open_data() {
    // The test body repeats this device number and the process id 100 as literals; change them in
    // both places or the rows no longer describe what is asked.
    const quint64 port = makedev(188, 0);
    const quint64 next_port = makedev(188, 1);
    const quint64 terminal = makedev(136, 3);
    const quint64 ptmx = makedev(5, 2);
    const qint64 own = 100;
    QTest::addColumn<QList<ProcessFiles>>("processes");
    QTest::addColumn<QList<qint64>>("holders");

    QTest::newRow("none") << QList<ProcessFiles>{} << QList<qint64>{};
    // The port is the second device in the list of process 200, so looking at the first descriptor
    // alone would miss it.
    QTest::newRow("another process") << QList<ProcessFiles>{{own, QList<quint64>{}},
                                                            {200, QList<quint64>{terminal, port}}}
                                     << QList<qint64>{200};
    QTest::newRow("the program's own process")
        << QList<ProcessFiles>{{own, QList<quint64>{port}}, {200, QList<quint64>{terminal}}}
        << QList<qint64>{};
    // The devices differ from the port in one half of the number each: 188,1 shares its major and
    // 189,0 its minor. Comparing majors alone would report 200, and comparing minors alone would
    // report 300.
    QTest::newRow("a descriptor to another device")
        << QList<ProcessFiles>{{200, QList<quint64>{next_port, ptmx}}, {300, QList<quint64>{makedev(189, 0)}}}
        << QList<qint64>{};
    // No value means that the descriptors could not be read, which is not the same as an empty
    // list. Such a process is passed over, and the search still goes on to find 300.
    QTest::newRow("descriptors that cannot be read")
        << QList<ProcessFiles>{{200, std::nullopt}, {300, QList<quint64>{port}}} << QList<qint64>{300};
    // Process 300 has the port open twice but is listed once, and it stays ahead of 200 because
    // the result is not sorted by process id. The program's own entry between them is left out.
    QTest::newRow("several, each once, in the table's order")
        << QList<ProcessFiles>{{300, QList<quint64>{port, port}},
                               {own, QList<quint64>{port}},
                               {200, QList<quint64>{ptmx, port}}}
        << QList<qint64>{300, 200};
}

void PortProbeLinuxTest::the_holders_are_the_other_processes_with_the_device_open() {
    QFETCH(QList<ProcessFiles>, processes);
    QFETCH(QList<qint64>, holders);
    // The table is passed in, so these rules are checked without real processes or devices.
    QCOMPARE(serial_ports_platform::holders_of(makedev(188, 0), processes, 100), holders);
}

void PortProbeLinuxTest::the_process_table_shows_each_process_s_devices() {
    const Pty pty;
    struct stat device {};
    // The number compared later is st_rdev, the device that the node stands for; st_dev would be
    // the file system on which the node lies.
    QCOMPARE(stat(QFile::encodeName(pty.path()).constData(), &device), 0);
    const qint64 own = QCoreApplication::applicationPid();
    // Each call reads the process table afresh, so the same lambda can be asked before, during and
    // after a hold.
    const auto holders = [&] {
        return serial_ports_platform::holders_of(device.st_rdev, serial_ports_platform::read_process_table(),
                                                 own);
    };
    // No value comes back both when the process is missing from the table and when its descriptors
    // could not be read, so callers check for a value before they look inside.
    const auto own_devices = [&] {
        const auto table = serial_ports_platform::read_process_table();
        const auto self =
            std::find_if(table.begin(), table.end(), [&](const ProcessFiles &p) { return p.pid == own; });
        return self == table.end() ? std::nullopt : self->devices;
    };

    // The test's own descriptor is in the table, and is no holder.
    const int fd = ::open(QFile::encodeName(pty.path()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QVERIFY(own_devices() && own_devices()->contains(device.st_rdev));
    QCOMPARE(holders(), QList<qint64>{});
    QVERIFY(!serial_ports_platform::held_by_another_process(pty.path()));
    ::close(fd);
    // The process is still in the table but the device has gone from its entry, so the match above
    // came from the open descriptor.
    QVERIFY(own_devices() && !own_devices()->contains(device.st_rdev));

    QProcess holder;
    holder.start(QStringLiteral(HOLD_PORT_PROGRAM), {QStringLiteral("--no-lock"), pty.path()});
    // The holder's first output is taken as the sign that it has opened the port. Scanning without
    // this wait could come too early and find no holder.
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holders(), QList<qint64>{holder.processId()});
    QVERIFY(serial_ports_platform::held_by_another_process(pty.path()));
    // End of input tells the holder to quit. Waiting for it to finish also reaps it, so that the
    // next scan cannot meet its descriptors.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(holders(), QList<qint64>{});

    // Opened through a link, as through /dev/serial/by-id/..., the port is held all the same.
    const QTemporaryDir links;
    const QString link = links.filePath(QStringLiteral("usb-Arduino_Mega_2560-if00"));
    QVERIFY(QFile::link(pty.path(), link));
    // The same QProcess can be started again only because its first run has finished; processId()
    // now gives the new process.
    holder.start(QStringLiteral(HOLD_PORT_PROGRAM), {QStringLiteral("--no-lock"), link});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holders(), QList<qint64>{holder.processId()});
    QVERIFY(serial_ports_platform::held_by_another_process(pty.path()));
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
}

void PortProbeLinuxTest::the_scan_follows_no_descriptor_outside_dev() {
    if (geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        QSKIP("a FUSE mount of the test's own needs root and /dev/fuse");
    // Another process holds a file on a FUSE mount that answers every question with an error and
    // says who asked: a hung mount would never answer that question, and the scan would wait on it.
    const QTemporaryDir mount_point;
    QProcess mount_holder;
    // The helper's standard output carries its answers, so its error messages go to the test's own
    // error output, where they can be read.
    mount_holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mount_holder.start(QStringLiteral(WATCHED_MOUNT_PROGRAM), {mount_point.path()});
    const auto words = [&] {
        // One read may bring only part of a line, so this waits until a whole line is there or
        // nothing arrives for 10 seconds. In the latter case the words come back incomplete, and
        // the comparisons below fail instead of hanging.
        while (!mount_holder.canReadLine() && mount_holder.waitForReadyRead(10000)) {
        }
        return mount_holder.readLine().trimmed().split(' ');
    };
    const QList<QByteArray> ready = words();
    QCOMPARE(ready.value(0), QByteArray("ready"));
    // The second word is a descriptor number in the helper's process, not in this one; it serves
    // only to build the /proc path further down.
    const int held = ready.value(1).toInt();
    const QByteArray own = QByteArray::number(QCoreApplication::applicationPid());
    const auto askers = [&] {
        mount_holder.write("report\n");
        // The first two words of the reply are not askers. The others are compared as whole words,
        // so process 12 is not mistaken for 123.
        return words().mid(2);
    };

    const Pty pty;
    QVERIFY(!serial_ports_platform::held_by_another_process(pty.path()));
    // A scan that read nothing would disturb no file system either, so the table must be shown to
    // have entries.
    QVERIFY(!serial_ports_platform::read_process_table().isEmpty());
    QVERIFY2(!askers().contains(own), "the scan asked the held file's file system about it");

    // Where stat() follows the descriptor's link, the file system hears of it.
    struct stat file {};
    QCOMPARE(stat(QFile::encodeName(QStringLiteral("/proc/%1/fd/%2").arg(mount_holder.processId()).arg(held))
                      .constData(),
                  &file),
             -1);
    // This control shows that the helper does name its askers, which gives the earlier absence its
    // meaning. It has to come last, because the stat() above puts this very process among them.
    QVERIFY(askers().contains(own));
    mount_holder.closeWriteChannel();
    QVERIFY(mount_holder.waitForFinished(10000));
    QCOMPARE(mount_holder.exitCode(), 0);
}
void PortProbeLinuxTest::a_file_over_4_gib_held_in_dev_leaves_the_scan_as_it_was() {
    // The scan stat()s what a descriptor names under /dev: on 32-bit Linux, a file there past 4 GiB
    // (in /dev/shm) needs 64-bit file offsets, as does its holder's open().
    QTemporaryDir shm(QStringLiteral("/dev/shm/tavrelle-XXXXXX"));
    if (!shm.isValid())
        QSKIP("no /dev/shm to hold a file in");
    const QString large = shm.filePath(QStringLiteral("large"));
    // A sparse file has the length without the storage, which matters in /dev/shm, where contents
    // take up memory.
    temp_tree::make_sparse_file(large, temp_tree::over_4_gib);
    const Pty pty;
    struct stat device {};
    QCOMPARE(stat(QFile::encodeName(pty.path()).constData(), &device), 0);

    QProcess file_holder;
    file_holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    file_holder.start(QStringLiteral(HOLD_PORT_PROGRAM), {QStringLiteral("--no-lock"), large});
    QVERIFY2(file_holder.waitForReadyRead(10000), "the holder could not open the large file");
    // With only the large file held, the port must still count as free.
    QVERIFY(!serial_ports_platform::held_by_another_process(pty.path()));

    QProcess port_holder;
    port_holder.start(QStringLiteral(HOLD_PORT_PROGRAM), {QStringLiteral("--no-lock"), pty.path()});
    QVERIFY(port_holder.waitForReadyRead(10000));
    // Both checks below use one snapshot, so they speak of the same moment.
    const auto table = serial_ports_platform::read_process_table();
    const auto entry = std::find_if(table.begin(), table.end(),
                                    [&](const ProcessFiles &p) { return p.pid == file_holder.processId(); });
    // A value here means that the large file did not turn its holder's entry into one that could
    // not be read.
    QVERIFY(entry != table.end() && entry->devices);
    QCOMPARE(serial_ports_platform::holders_of(device.st_rdev, table, QCoreApplication::applicationPid()),
             QList<qint64>{port_holder.processId()});
    QVERIFY(serial_ports_platform::held_by_another_process(pty.path()));

    for (QProcess *holder : {&port_holder, &file_holder}) {
        holder->closeWriteChannel();
        QVERIFY(holder->waitForFinished(10000));
        QCOMPARE(holder->exitCode(), 0);
    }
}
void PortProbeLinuxTest::the_port_lock_is_the_one_qt_takes_data() {
    QTest::addColumn<QString>("name");
    // The terminal's path is known only once the test body has made it, so a row carries a
    // keyword; one that is neither "bare" nor "link" leaves the device's path in use.
    QTest::newRow("the device's path") << QString();
    QTest::newRow("a bare name, which Qt looks for in /dev") << QStringLiteral("bare");
    QTest::newRow("a link outside /dev") << QStringLiteral("link");
}

void PortProbeLinuxTest::the_port_lock_is_the_one_qt_takes() {
    QFETCH(QString, name);
    const Pty pty;
    const QTemporaryDir dir;
    QString port = pty.path();
    if (name == QLatin1String("bare")) {
        // Drops the five characters of "/dev/", so that /dev/pts/3 becomes pts/3.
        port = pty.path().mid(5);
    } else if (name == QLatin1String("link")) {
        port = dir.filePath(QStringLiteral("ttyUSB0"));
        QVERIFY(QFile::link(pty.path(), port));
    }
    {
        // The lock lasts as long as this variable, so the inner block must end before a Qt program
        // can take the port below.
        const auto lock = PortLock::take(port);
        QVERIFY(lock);
        // Another Qt program keeps off the port, and so does this one.
        QVERIFY(!PortHolder(QStringLiteral(HOLD_PORT_PROGRAM), port).holds());
        QSerialPort own(port);
        QVERIFY(!own.open(QIODevice::ReadWrite));
        // Taking the lock is not recursive: a second attempt fails even in the process that
        // already has it.
        QVERIFY(!PortLock::take(port));
    }
    {
        // Now the other way round: Qt's library takes the lock first and PortLock must respect it.
        // Either direction alone would not show that the two share one lock.
        const PortHolder qt_program(QStringLiteral(HOLD_PORT_PROGRAM), port);
        QVERIFY(qt_program.holds());
        QVERIFY(!PortLock::take(port));
    }
    // Let go of with its holder.
    QVERIFY(PortLock::take(port));
    // The lock taken in the line above was a temporary, released at the end of its statement, so
    // another program can have the port at once.
    QVERIFY(PortHolder(QStringLiteral(HOLD_PORT_PROGRAM), port).holds());
}

// Runs with a core application only, so the test needs no display.
QTEST_GUILESS_MAIN(PortProbeLinuxTest)
#include "port_probe_test_linux.moc"
