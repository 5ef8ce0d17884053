// SPDX-License-Identifier: GPL-3.0-or-later
#include "avrdude_run.h"
#include "support/pty.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

#include <QFile>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace temp_tree;

namespace {

// What the stand-in avrdude recorded of its start.
struct Received {
    bool ran = false;
    QMap<QString, QString> fields;
    QStringList arguments;
};

QString stream_identity(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return QStringLiteral("closed");
    return QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino);
}

} // namespace

class FlashTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void a_good_run_passes_the_exact_command_and_reports_success();
    void every_failed_run_is_reported_as_a_failure_data();
    void every_failed_run_is_reported_as_a_failure();
    void awkward_paths_and_port_names_arrive_intact_data();
    void awkward_paths_and_port_names_arrive_intact();
    void a_missing_port_is_reported_before_anything_else();
    void an_image_that_is_not_a_file_is_refused_before_the_probe_data();
    void an_image_that_is_not_a_file_is_refused_before_the_probe();
    void a_port_held_by_another_program_is_reported_busy();
    void avrdude_that_cannot_start_is_reported_data();
    void avrdude_that_cannot_start_is_reported();
    void a_run_past_the_time_limit_is_stopped();

private:
    void set_behaviour(const QByteArray &behaviour);
    Received received() const;
    QList<CaughtBox> press_flash();
    void choose_manually(const QString &path);
    QStringList selection() const;

    WindowFixture fixture;
    BoxCatcher catcher;
    Pty pty;
    std::unique_ptr<Tavrelle> window;
    QString image;
};

void FlashTest::initTestCase() {
    make_dir(fixture.path(QStringLiteral("avrdude")));
    QVERIFY(QFile::copy(QStringLiteral(FAKE_AVRDUDE_PROGRAM), AVRDUDE_EXE()));
    make_file(AVRDUDE_CONF(), "# not read by the stand-in\n");
    image = fixture.library() + QStringLiteral("/Blink/blink.hex");
    make_file(image);
    qputenv("TAVRELLE_TEST_MARK", "inherited");
}

void FlashTest::init() {
    QFile::setPermissions(AVRDUDE_EXE(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    set_behaviour("exit 0");
    remove(fixture.path(QStringLiteral("avrdude/received")));
    fixture.ports = {pty.path()};
    window = fixture.open_window();
    QVERIFY(pick(window->folder_combo, QStringLiteral("Blink")));
    catcher.take();
}

void FlashTest::set_behaviour(const QByteArray &behaviour) {
    make_file(fixture.path(QStringLiteral("avrdude/behaviour")), behaviour);
}

Received FlashTest::received() const {
    QFile file(fixture.path(QStringLiteral("avrdude/received")));
    Received what;
    if (!file.open(QIODevice::ReadOnly))
        return what;
    what.ran = true;
    const QList<QByteArray> fields = file.readAll().split('\0');
    for (const QByteArray &field : fields) {
        const qsizetype equals = field.indexOf('=');
        if (equals < 0)
            continue;
        const QString name = QString::fromUtf8(field.left(equals));
        const QString value = QString::fromUtf8(field.mid(equals + 1));
        if (name == QLatin1String("arg"))
            what.arguments.append(value);
        else
            what.fields.insert(name, value);
    }
    return what;
}

QList<CaughtBox> FlashTest::press_flash() {
    QTest::mouseClick(window->flash_button, Qt::LeftButton);
    return catcher.take();
}

void FlashTest::choose_manually(const QString &path) {
    fixture.dialog_answer = path;
    QTest::mouseClick(window->browse_hex_button, Qt::LeftButton);
}

QStringList FlashTest::selection() const {
    return {window->com_var.get(),
            window->folder_var.get(),
            window->hex_var.get(),
            window->hex_map.keys().join(QLatin1Char('|')),
            window->combobox->entries().join(QLatin1Char('|')),
            window->folder_combo->entries().join(QLatin1Char('|')),
            window->hex_combo->entries().join(QLatin1Char('|'))};
}

void FlashTest::a_good_run_passes_the_exact_command_and_reports_success() {
    const QStringList before = selection();
    const auto boxes = press_flash();

    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Information);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    QCOMPARE(boxes[0].text, QStringLiteral("Flashing completed successfully"));

    const Received run = received();
    QVERIFY(run.ran);
    const QStringList expected = {
        AVRDUDE_EXE(),        QStringLiteral("-C"),
        AVRDUDE_CONF(),       QStringLiteral("-v"),
        QStringLiteral("-p"), QStringLiteral("atmega2560"),
        QStringLiteral("-c"), QStringLiteral("wiring"),
        QStringLiteral("-P"), pty.path(),
        QStringLiteral("-b"), QStringLiteral("115200"),
        QStringLiteral("-D"), QStringLiteral("-Uflash:w:") + image + QStringLiteral(":i")};
    QCOMPARE(run.arguments, expected);

    // Started in the program's own working directory and environment, with its standard streams.
    QCOMPARE(run.fields.value(QStringLiteral("cwd")), QDir::currentPath());
    QCOMPARE(run.fields.value(QStringLiteral("mark")), QStringLiteral("inherited"));
    for (int fd = 0; fd < 3; ++fd)
        QCOMPARE(run.fields.value(QStringLiteral("fd%1").arg(fd)), stream_identity(fd));

    QCOMPARE(selection(), before);
    QVERIFY(window->flash_button->isEnabled());
    remove(fixture.path(QStringLiteral("avrdude/received")));
    QCOMPARE(press_flash().size(), 1);
    QVERIFY(received().ran);
}

void FlashTest::every_failed_run_is_reported_as_a_failure_data() {
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<QString>("expected");
    QTest::newRow("status 1") << QByteArray("exit 1") << QStringLiteral("returned non-zero exit status 1.");
    QTest::newRow("status 255") << QByteArray("exit 255")
                                << QStringLiteral("returned non-zero exit status 255.");
    QTest::newRow("crash") << QByteArray("signal 11") << QStringLiteral("was ended by a crash or a signal");
    QTest::newRow("killed") << QByteArray("signal 9") << QStringLiteral("was ended by a crash or a signal");
    QTest::newRow("aborted") << QByteArray("signal 6") << QStringLiteral("was ended by a crash or a signal");
}

void FlashTest::every_failed_run_is_reported_as_a_failure() {
    QFETCH(QByteArray, behaviour);
    QFETCH(QString, expected);
    set_behaviour(behaviour);
    const QStringList before = selection();

    const auto boxes = press_flash();
    QVERIFY(received().ran);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].title, QStringLiteral("Flashing Failed"));
    QVERIFY2(boxes[0].text.contains(expected), qPrintable(boxes[0].text));
    QVERIFY2(boxes[0].text.contains(AVRDUDE_EXE() + QStringLiteral(" -C ")), qPrintable(boxes[0].text));
    QCOMPARE(selection(), before);

    set_behaviour("exit 0");
    QCOMPARE(press_flash().value(0).title, QStringLiteral("Success"));
}

void FlashTest::awkward_paths_and_port_names_arrive_intact_data() {
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"with space", "quote\"s and 'single'", "semi;colon", "$(touch pwned)", "`touch pwned`", "and&amp",
          "pipe|line", "%PATH% %2 %1", "star*", "Ünïcødé ✓", "-leading dash", "back\\slash", "new\tTab"})
        QTest::newRow(name) << QString::fromUtf8(name);
}

void FlashTest::awkward_paths_and_port_names_arrive_intact() {
    QFETCH(QString, name);
    const QString folder = fixture.path(QStringLiteral("awkward/") + name);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".hex");
    make_file(path);
    // The port is the board's, under a name as awkward as the image's.
    const QString port = folder + QStringLiteral("/port ") + name;
    QVERIFY(QFile::link(pty.path(), port));
    fixture.ports = {port};
    window->refresh_com_ports();
    choose_manually(path);
    set_behaviour("exit 1");

    const auto boxes = press_flash();
    const Received run = received();
    QCOMPARE(run.arguments.size(), 14);
    QCOMPARE(run.arguments[9], port);
    QCOMPARE(run.arguments[13], QStringLiteral("-Uflash:w:") + path + QStringLiteral(":i"));
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].text.contains(path) && boxes[0].text.contains(QStringLiteral("exit status 1.")),
             qPrintable(boxes[0].text));
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
}

void FlashTest::a_missing_port_is_reported_before_anything_else() {
    fixture.ports.clear();
    window->refresh_com_ports();
    window->refresh_firmware_folders();

    const auto boxes = press_flash();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(boxes[0].text, QStringLiteral("No COM port selected"));
    QVERIFY(!received().ran);
}

void FlashTest::an_image_that_is_not_a_file_is_refused_before_the_probe_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("nothing chosen") << "none";
    QTest::newRow("deleted since listed") << "deleted";
    QTest::newRow("a folder named .hex") << "folder";
    QTest::newRow("a dangling link") << "dangling";
    QTest::newRow("manual choice of a missing file") << "manual";
}

void FlashTest::an_image_that_is_not_a_file_is_refused_before_the_probe() {
    QFETCH(QString, kind);
    const QString odd = fixture.library() + QStringLiteral("/Odd");
    remove(odd);
    if (kind == QLatin1String("none")) {
        window->refresh_firmware_folders();
    } else if (kind == QLatin1String("deleted")) {
        make_file(odd + QStringLiteral("/gone.hex"));
        window->refresh_firmware_folders();
        QVERIFY(pick(window->folder_combo, QStringLiteral("Odd")));
        remove(odd + QStringLiteral("/gone.hex"));
    } else if (kind == QLatin1String("folder")) {
        make_dir(odd + QStringLiteral("/x.hex"));
        window->refresh_firmware_folders();
        QVERIFY(pick(window->folder_combo, QStringLiteral("Odd")));
    } else if (kind == QLatin1String("dangling")) {
        make_dir(odd);
        QVERIFY(QFile::link(odd + QStringLiteral("/nowhere"), odd + QStringLiteral("/link.hex")));
        window->refresh_firmware_folders();
        QVERIFY(pick(window->folder_combo, QStringLiteral("Odd")));
    } else {
        choose_manually(fixture.path(QStringLiteral("never written.hex")));
    }
    const QStringList before = selection();

    OpenWatch port_opens(pty.path());
    const auto boxes = press_flash();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(boxes[0].text, QStringLiteral("No valid firmware selected"));
    QVERIFY(!port_opens.opened());
    QVERIFY(!received().ran);
    QCOMPARE(selection(), before);
}

void FlashTest::a_port_held_by_another_program_is_reported_busy() {
    const PortHolder holder(QStringLiteral(HOLD_PORT_PROGRAM), pty.path());
    QVERIFY(holder.holds());
    const QStringList before = selection();

    const auto boxes = press_flash();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].title, QStringLiteral("COM Port Busy"));
    QCOMPARE(boxes[0].text,
             pty.path() + QStringLiteral(" is currently in use.\n\nClose Arduino IDE, Serial Monitor, "
                                         "or any other application using this port, then try again."));
    QVERIFY(!received().ran);
    QCOMPARE(selection(), before);
}

void FlashTest::avrdude_that_cannot_start_is_reported_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("not executable") << "not executable";
}

void FlashTest::avrdude_that_cannot_start_is_reported() {
    QFETCH(QString, kind);
    const QString kept = fixture.path(QStringLiteral("kept-avrdude"));
    if (kind == QLatin1String("missing"))
        QVERIFY(QFile::rename(AVRDUDE_EXE(), kept));
    else
        QFile::setPermissions(AVRDUDE_EXE(), QFile::ReadOwner | QFile::WriteOwner);
    const QStringList before = selection();

    const auto boxes = press_flash();
    if (kind == QLatin1String("missing"))
        QVERIFY(QFile::rename(kept, AVRDUDE_EXE()));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].title, QStringLiteral("Error"));
    QVERIFY2(
        boxes[0].text.startsWith(QStringLiteral("Could not start ") + AVRDUDE_EXE() + QStringLiteral(": ")),
        qPrintable(boxes[0].text));
    const QString why =
        kind == QLatin1String("missing") ? QStringLiteral("No such file") : QStringLiteral("Permission");
    QVERIFY2(boxes[0].text.contains(why), qPrintable(boxes[0].text));
    QVERIFY(!received().ran);
    QCOMPARE(selection(), before);
}

void FlashTest::a_run_past_the_time_limit_is_stopped() {
    set_behaviour("hang");
    const QStringList command = avrdude_command(AVRDUDE_EXE(), AVRDUDE_CONF(), pty.path(), image);
    const RunOutcome outcome = run_command(command, std::chrono::milliseconds(300));
    QCOMPARE(outcome.kind, RunOutcome::Kind::TimedOut);
    QVERIFY(!outcome.succeeded());

    const qint64 pid = received().fields.value(QStringLiteral("pid")).toLongLong();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(static_cast<pid_t>(pid), 0), -1);

    const QString text = describe_failed_run(command, outcome, std::chrono::milliseconds(300));
    QVERIFY2(text.contains(AVRDUDE_EXE()) && text.contains(QStringLiteral("did not finish within 300 ms")),
             qPrintable(text));
    QVERIFY2(describe_failed_run(command, outcome).contains(QStringLiteral("within 5 minutes")),
             qPrintable(describe_failed_run(command, outcome)));
}

QTEST_MAIN(FlashTest)
#include "flash_test.moc"
