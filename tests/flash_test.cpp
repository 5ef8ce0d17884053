// SPDX-License-Identifier: GPL-3.0-or-later
#include "avrdude_run.h"
#include "support/pty.h"
#include "support/stream_identity.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

using namespace temp_tree;

namespace {

// What the stand-in avrdude recorded of its start.
struct Received {
    bool ran = false;
    QMap<QString, QString> fields;
    QStringList arguments;
};

bool process_gone(qint64 pid) {
#ifdef Q_OS_WIN
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
#endif
}

// A path as the user reads it in a box: with the platform's own separators.
QString shown(const QString &path) {
    return QDir::toNativeSeparators(path);
}

// Whether the file system refuses a name of the awkward-name table: Windows forbids some characters.
bool file_system_refuses(const char *name) {
#ifdef Q_OS_WIN
    return std::strpbrk(name, "\"|*\\\t") != nullptr;
#else
    Q_UNUSED(name);
    return false;
#endif
}

} // namespace

Q_DECLARE_METATYPE(RunOutcome::Kind)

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
    void every_argument_arrives_as_one_unchanged_data();
    void every_argument_arrives_as_one_unchanged();
    void a_missing_port_is_reported_before_anything_else();
    void an_image_that_is_not_a_file_is_refused_before_the_probe_data();
    void an_image_that_is_not_a_file_is_refused_before_the_probe();
    void a_port_held_by_another_program_is_reported_busy();
    void avrdude_that_cannot_start_is_reported_data();
    void avrdude_that_cannot_start_is_reported();
    void a_run_past_the_time_limit_is_stopped();
    void the_port_watch_stops_only_a_run_whose_port_stays_away_data();
    void the_port_watch_stops_only_a_run_whose_port_stays_away();
    void a_killed_run_that_does_not_end_is_left_after_the_kill_wait();
    void a_board_that_goes_away_during_a_flash_is_reported_by_its_port();
    void a_port_listing_that_fails_during_a_run_leaves_the_run_alone();
    void a_flash_takes_no_input_and_runs_no_other_command();
    void avrdude_writes_where_the_user_can_read_it_data();
    void avrdude_writes_where_the_user_can_read_it();

private:
    void set_behaviour(const QByteArray &behaviour);
    Received received() const;
    QList<CaughtBox> press_flash();
    void choose_manually(const QString &path);
    QStringList selection() const;
    // A window whose port listing shows the pty, except during a flash started by press_flash_watched():
    // the n-th listing of that run (0 as avrdude starts) gives during_run(n).
    bool open_window_listing(std::function<QStringList(int)> during_run);
    QList<CaughtBox> press_flash_watched();
    qint64 stand_in_pid() const;

    int run_listings = -1;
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

bool FlashTest::open_window_listing(std::function<QStringList(int)> during_run) {
    run_listings = -1;
    WindowSeams seams = fixture.seams();
    seams.list_ports = [this, during_run = std::move(during_run)] {
        return run_listings < 0 ? QStringList{pty.path()} : during_run(run_listings++);
    };
    window = std::make_unique<Tavrelle>(seams);
    return pick(window->folder_combo, QStringLiteral("Blink"));
}

QList<CaughtBox> FlashTest::press_flash_watched() {
    run_listings = 0;
    return press_flash();
}

qint64 FlashTest::stand_in_pid() const {
    return received().fields.value(QStringLiteral("pid")).toLongLong();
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
    QCOMPARE(run.arguments.mid(1), expected.mid(1));
    // Windows gives a program its own path as it was started, with native separators.
    QCOMPARE(run.arguments.value(0), QDir::toNativeSeparators(expected[0]));

    // Started in the program's own working directory and environment, with its standard streams.
    QCOMPARE(QDir::fromNativeSeparators(run.fields.value(QStringLiteral("cwd"))), QDir::currentPath());
    QCOMPARE(run.fields.value(QStringLiteral("mark")), QStringLiteral("inherited"));
    for (int fd = 0; fd < 3; ++fd)
        QCOMPARE(run.fields.value(QStringLiteral("fd%1").arg(fd)),
                 QString::fromStdString(stream_identity(fd)));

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
    // An access violation on Windows.
    QTest::newRow("crash") << QByteArray("crash") << QStringLiteral("was ended by a crash or a signal");
#ifndef Q_OS_WIN
    QTest::newRow("segfault") << QByteArray("signal 11")
                              << QStringLiteral("was ended by a crash or a signal");
    QTest::newRow("killed") << QByteArray("signal 9") << QStringLiteral("was ended by a crash or a signal");
    QTest::newRow("aborted") << QByteArray("signal 6") << QStringLiteral("was ended by a crash or a signal");
#endif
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
    QVERIFY2(boxes[0].text.contains(shown(AVRDUDE_EXE()) + QStringLiteral(" -C ")),
             qPrintable(boxes[0].text));
    QVERIFY2(!boxes[0].text.contains(QStringLiteral("Success")), qPrintable(boxes[0].text));
    // avrdude that ends by itself says how far it got; one ended from outside may have stopped anywhere.
    const bool ended_by_itself = behaviour.startsWith("exit");
    QCOMPARE(boxes[0].text.endsWith(QStringLiteral(" The board may need to be flashed again.")),
             !ended_by_itself);
    QCOMPARE(selection(), before);

    set_behaviour("exit 0");
    QCOMPARE(press_flash().value(0).title, QStringLiteral("Success"));
}

void FlashTest::awkward_paths_and_port_names_arrive_intact_data() {
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"with space", "quote\"s and 'single'", "semi;colon", "$(touch pwned)", "`touch pwned`", "and&amp",
          "pipe|line", "%PATH% %2 %1", "star*", "Ünïcødé ✓", "-leading dash", "back\\slash", "new\tTab",
          "caret^ bang! (paren)", "Кириллица", "日本語 フォルダ", "emoji \U0001F680"}) {
        if (!file_system_refuses(name))
            QTest::newRow(name) << QString::fromUtf8(name);
    }
}

void FlashTest::awkward_paths_and_port_names_arrive_intact() {
    QFETCH(QString, name);
    const QString folder = fixture.path(QStringLiteral("awkward/") + name);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".hex");
    make_file(path);
#ifdef Q_OS_WIN
    // A COM port has the name Windows gives it.
    const QString port = pty.path();
#else
    // The port is the board's, under a name as awkward as the image's.
    const QString port = folder + QStringLiteral("/port ") + name;
    QVERIFY(QFile::link(pty.path(), port));
#endif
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
    QVERIFY2(boxes[0].text.contains(shown(path)) && boxes[0].text.contains(QStringLiteral("exit status 1.")),
             qPrintable(boxes[0].text));
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
}

void FlashTest::every_argument_arrives_as_one_unchanged_data() {
    QTest::addColumn<QString>("argument");
    // Windows passes one command line that the child splits again: quotes, backslashes before a quote,
    // and a shell's special characters are where splitting goes wrong.
    for (const char *argument :
         {"two words", "trailing backslash\\", "trailing backslashes\\\\", "back\\slash \\\"quoted\\\"", "\"",
          "a\\\\\"b", "", " ", "\t", "%PATH%", "^&|<>()!;,=", "-leading dash", "Кириллица 日本語 \U0001F680"})
        QTest::newRow(argument) << QString::fromUtf8(argument);
}

void FlashTest::every_argument_arrives_as_one_unchanged() {
    QFETCH(QString, argument);
    const QStringList command = {AVRDUDE_EXE(), argument, QStringLiteral("next"), argument};
    const RunOutcome outcome = run_command(command, {}, RunLimits{.time_limit = std::chrono::seconds(60)});
    QVERIFY(outcome.succeeded());
    QCOMPARE(received().arguments.mid(1), command.mid(1));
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
#ifndef Q_OS_WIN
    // A Windows shortcut is a file of its own.
    QTest::newRow("a dangling link") << "dangling";
#endif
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

#ifndef Q_OS_WIN
    // Watched through inotify, which Windows lacks.
    OpenWatch port_opens(pty.path());
#endif
    const auto boxes = press_flash();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(boxes[0].text, QStringLiteral("No valid firmware selected"));
#ifndef Q_OS_WIN
    QVERIFY(!port_opens.opened());
#endif
    QVERIFY(!received().ran);
    QCOMPARE(selection(), before);
}

void FlashTest::a_port_held_by_another_program_is_reported_busy() {
#ifdef Q_OS_WIN
    QSKIP("Wine does not lock COM ports: a second open of a held port succeeds");
#else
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
#endif
}

void FlashTest::avrdude_that_cannot_start_is_reported_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
#ifdef Q_OS_WIN
    QTest::newRow("missing") << "missing"
                             << "File not found";
#else
    QTest::newRow("missing") << "missing"
                             << "No such file";
    // Windows has no execute permission to take away.
    QTest::newRow("not executable") << "not executable"
                                    << "Permission";
#endif
}

void FlashTest::avrdude_that_cannot_start_is_reported() {
    QFETCH(QString, kind);
    QFETCH(QString, why);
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
    QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Could not start ") + shown(AVRDUDE_EXE()) +
                                      QStringLiteral(": ")),
             qPrintable(boxes[0].text));
    QVERIFY2(boxes[0].text.contains(why), qPrintable(boxes[0].text));
    QVERIFY(!received().ran);
    QCOMPARE(selection(), before);
}

void FlashTest::a_run_past_the_time_limit_is_stopped() {
    set_behaviour("hang");
    const QStringList command = avrdude_command(AVRDUDE_EXE(), AVRDUDE_CONF(), pty.path(), image);
    // Long enough for the stand-in to record its start: under Wine a program takes about half a second.
#ifdef Q_OS_WIN
    const RunLimits limits{.time_limit = std::chrono::milliseconds(2500)};
#else
    const RunLimits limits{.time_limit = std::chrono::milliseconds(300)};
#endif
    const RunOutcome outcome = run_command(command, {}, limits);
    QCOMPARE(outcome.kind, RunOutcome::Kind::TimedOut);
    QVERIFY(!outcome.succeeded());
    QCOMPARE(outcome.still_present_pid, 0);

    const qint64 pid = stand_in_pid();
    QVERIFY(pid > 0);
    QVERIFY(process_gone(pid));

    const QString text = describe_failed_run(command, outcome, limits);
    QVERIFY2(
        text.contains(shown(AVRDUDE_EXE())) &&
            text.contains(QStringLiteral("did not finish within %1 ms and was stopped. The board may need "
                                         "to be flashed again.")
                              .arg(limits.time_limit.count())),
        qPrintable(text));
    QVERIFY2(describe_failed_run(command, outcome).contains(QStringLiteral("within 5 minutes")),
             qPrintable(describe_failed_run(command, outcome)));
}

void FlashTest::the_port_watch_stops_only_a_run_whose_port_stays_away_data() {
    QTest::addColumn<QByteArray>("behaviour");
    // When the port leaves the listing, comes back, leaves again..., in ms from the start.
    QTest::addColumn<QList<int>>("changes");
    QTest::addColumn<RunOutcome::Kind>("kind");
    QTest::addColumn<int>("status");
    using Kind = RunOutcome::Kind;
    using Changes = QList<int>;
    QTest::newRow("listed throughout, ends after longer than the grace")
        << QByteArray("wait 1200 0") << Changes{} << Kind::Exited << 0;
    QTest::newRow("gone, ends with 0 within the grace")
        << QByteArray("wait 400 0") << Changes{50} << Kind::Exited << 0;
    QTest::newRow("gone, ends with 1 within the grace")
        << QByteArray("wait 400 1") << Changes{50} << Kind::Exited << 1;
    QTest::newRow("gone and back within the grace")
        << QByteArray("wait 1400 0") << Changes{50, 200} << Kind::Exited << 0;
    // The grace counts from the last time it left, not the first.
    QTest::newRow("gone, back and gone again, ends within the grace")
        << QByteArray("wait 1150 0") << Changes{50, 150, 550} << Kind::Exited << 0;
    QTest::newRow("not listed at the start") << QByteArray("wait 1200 0") << Changes{0} << Kind::Exited << 0;
    QTest::newRow("gone for good, never ends")
        << QByteArray("hang") << Changes{50} << Kind::PortVanished << 0;
    QTest::newRow("listed throughout, never ends") << QByteArray("hang") << Changes{} << Kind::TimedOut << 0;
}

void FlashTest::the_port_watch_stops_only_a_run_whose_port_stays_away() {
    QFETCH(QByteArray, behaviour);
    QFETCH(QList<int>, changes);
    QFETCH(RunOutcome::Kind, kind);
    QFETCH(int, status);
    set_behaviour(behaviour);
    const QStringList command = avrdude_command(AVRDUDE_EXE(), AVRDUDE_CONF(), pty.path(), image);
    const RunLimits limits{.time_limit = std::chrono::milliseconds(2000),
                           .grace = std::chrono::milliseconds(1000),
                           .kill_wait = std::chrono::seconds(5),
                           .poll_interval = std::chrono::milliseconds(25)};
    // The changes count from the stand-in's own start, which its record marks: under Wine a program
    // takes a varying part of a second from its creation to its first line.
    QElapsedTimer clock;
    int listings = 0;
    const auto listed = [&] {
        ++listings;
        if (!clock.isValid() && listings > 1 && stand_in_pid() != 0)
            clock.start();
        const qint64 now = clock.isValid() ? clock.elapsed() : 0;
        return std::count_if(changes.begin(), changes.end(), [&](int at) { return at <= now; }) % 2 == 0;
    };

    const RunOutcome outcome = run_command(command, listed, limits);
    const qint64 took = clock.elapsed();
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.exit_status, status);
    QCOMPARE(outcome.still_present_pid, 0);
    QVERIFY(process_gone(stand_in_pid()));
    // Asked once at the start, and then about once per poll when it was listed there.
    const bool watched = changes.value(0, -1) != 0;
    QVERIFY2(watched ? listings > 5 : listings == 1, qPrintable(QString::number(listings)));
    if (kind != RunOutcome::Kind::PortVanished)
        return;
    QVERIFY2(took >= changes.last() + limits.grace.count(), qPrintable(QString::number(took)));
    const QString text = describe_failed_run(command, outcome, limits);
    QVERIFY2(text.startsWith(QStringLiteral("Command '") + shown(AVRDUDE_EXE()) + QStringLiteral(" -C ")) &&
                 text.contains(QStringLiteral("the port ") + pty.path() +
                               QStringLiteral(" went away while avrdude was writing")) &&
                 text.contains(QStringLiteral("did not end within 1 second")) &&
                 text.endsWith(QStringLiteral("The board may need to be flashed again.")),
             qPrintable(text));
}

void FlashTest::a_killed_run_that_does_not_end_is_left_after_the_kill_wait() {
#ifdef Q_OS_WIN
    QSKIP("The stand-in is held on its way out through ptrace, which Windows lacks");
#else
    set_behaviour("held");
    const QString holder_file = fixture.path(QStringLiteral("avrdude/holder"));
    remove(holder_file);
    const QStringList command = avrdude_command(AVRDUDE_EXE(), AVRDUDE_CONF(), pty.path(), image);
    const RunLimits limits{.time_limit = std::chrono::seconds(30),
                           .grace = std::chrono::milliseconds(0),
                           .kill_wait = std::chrono::milliseconds(300),
                           .poll_interval = std::chrono::milliseconds(20)};
    // The port leaves the listing once the stand-in is held, so that the kill finds it held.
    bool first = true;
    const auto listed = [&] { return std::exchange(first, false) || !QFile::exists(holder_file); };

    const RunOutcome outcome = run_command(command, listed, limits);
    QCOMPARE(outcome.kind, RunOutcome::Kind::PortVanished);
    QFile holder(holder_file);
    QVERIFY(holder.open(QIODevice::ReadOnly));
    const QByteArray holder_id = holder.readAll();
    const qint64 holder_pid = holder_id.toLongLong();
    QVERIFY2(holder_pid > 0, "the stand-in could not be held on its way out: " + holder_id);
    const qint64 pid = stand_in_pid();
    QCOMPARE(outcome.still_present_pid, pid);
    QVERIFY(!process_gone(pid));

    const QString text = describe_failed_run(command, outcome, limits);
    QVERIFY2(text.contains(QStringLiteral("went away while avrdude was writing")) &&
                 text.endsWith(QStringLiteral("Its process (id %1) had not ended 300 ms after it was killed "
                                              "and may still be running.")
                                   .arg(pid)),
             qPrintable(text));
    const RunOutcome timed_out{RunOutcome::Kind::TimedOut, 0, {}, pid};
    QVERIFY2(describe_failed_run(command, timed_out)
                 .endsWith(QStringLiteral(
                               "did not finish within 5 minutes and was stopped. The board may need to be "
                               "flashed again. Its process (id %1) had not ended 5 seconds after it was "
                               "killed and may still be running.")
                               .arg(pid)),
             qPrintable(describe_failed_run(command, timed_out)));

    // Let go, it ends, and what the launcher left behind reaps it.
    QCOMPARE(::kill(static_cast<pid_t>(holder_pid), SIGKILL), 0);
    QTRY_VERIFY(process_gone(pid));
#endif
}

void FlashTest::a_board_that_goes_away_during_a_flash_is_reported_by_its_port() {
    set_behaviour("hang");
#ifndef Q_OS_WIN
    // Watched through inotify, which Windows lacks.
    std::unique_ptr<OpenWatch> port_opens;
#endif
    const auto listing = [&](int n) {
        if (n > 0)
            return QStringList{};
#ifndef Q_OS_WIN
        // From after the probe's open and close on.
        port_opens = std::make_unique<OpenWatch>(pty.path());
#endif
        return QStringList{pty.path()};
    };
    QVERIFY(open_window_listing(listing));
    const QStringList before = selection();

    const auto boxes = press_flash_watched();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].title, QStringLiteral("Flashing Failed"));
    QVERIFY2(boxes[0].text.contains(QStringLiteral("the port ") + pty.path() +
                                    QStringLiteral(" went away while avrdude was writing")) &&
                 boxes[0].text.contains(QStringLiteral("within 5 seconds")) &&
                 boxes[0].text.endsWith(QStringLiteral("The board may need to be flashed again.")),
             qPrintable(boxes[0].text));
    QVERIFY(process_gone(stand_in_pid()));
#ifndef Q_OS_WIN
    QVERIFY(port_opens);
    QVERIFY(!port_opens->opened());
#endif
    // The port box still offers the port that the listing no longer shows.
    QCOMPARE(selection(), before);
}

void FlashTest::a_port_listing_that_fails_during_a_run_leaves_the_run_alone() {
    // Longer than the grace after the first failed listing, which is not the port leaving it.
    set_behaviour("wait 7000 0");
    QVERIFY(open_window_listing([this](int n) {
        if (n > 0)
            throw ListingError(QStringLiteral("the serial ports"), QStringLiteral("the system refused"));
        return QStringList{pty.path()};
    }));
    const QStringList before = selection();

    const auto boxes = press_flash_watched();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    QVERIFY(run_listings > 1);
    QCOMPARE(selection(), before);
}

void FlashTest::a_flash_takes_no_input_and_runs_no_other_command() {
    set_behaviour("wait 1500 0");
    fixture.ports = {pty.path(), QStringLiteral("another port")};
    window->refresh_com_ports();
    const QStringList selection_before = selection();
    const int dialogs_before = fixture.dialogs_opened;
    fixture.ports.append(QStringLiteral("a third port"));

    // Once avrdude runs: clicks and key presses on the buttons, presses through assistive technology,
    // and the window system's request to close the window.
    qint64 pid_seen = 0;
    bool running_throughout = false;
    bool window_closed = false;
    QTimer act;
    connect(&act, &QTimer::timeout, this, [&] {
        // The record is there in full once it holds the stand-in's id.
        if (pid_seen != 0 || stand_in_pid() == 0)
            return;
        pid_seen = stand_in_pid();
        for (QPushButton *button : {window->flash_button, window->refresh_com_button,
                                    window->browse_hex_button, window->reload_firmware_button}) {
            QTest::mouseClick(button, Qt::LeftButton);
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Space);
            QTest::keyClick(button, Qt::Key_Return);
            QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(
                QAccessibleActionInterface::pressAction());
        }
        QTest::keyClick(window->combobox, Qt::Key_Down);
        window_closed = window->close();
        running_throughout = !process_gone(pid_seen);
    });
    act.start(10);

    const auto boxes = press_flash();
    act.stop();
    // Whatever was kept back would be handled now, while the outcome box is open or after it.
    QCoreApplication::processEvents();
    const auto after = catcher.take();
    QVERIFY2(pid_seen != 0, "avrdude was not seen running");
    QVERIFY(running_throughout);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    QCOMPARE(after.size(), 0);
    QCOMPARE(stand_in_pid(), pid_seen);
    QCOMPARE(fixture.dialogs_opened, dialogs_before);
    QVERIFY(!window_closed);
    QCOMPARE(selection(), selection_before);

    // The window takes input again once the flash is over.
    QTest::mouseClick(window->refresh_com_button, Qt::LeftButton);
    QCOMPARE(window->combobox->entries(), fixture.ports);
}

void FlashTest::avrdude_writes_where_the_user_can_read_it_data() {
    QTest::addColumn<bool>("program_has_console");
    // Which of the program's standard streams go to a file: "", "output" or "error".
    QTest::addColumn<QString>("redirected");
    // Where the stand-in's line on standard error must end up: "console" or "file".
    QTest::addColumn<QString>("line_in");
    QTest::newRow("started as Explorer starts it") << false << ""
                                                   << "console";
    QTest::newRow("standard error redirected") << false << "error"
                                               << "file";
    QTest::newRow("only standard output redirected") << false << "output"
                                                     << "console";
    QTest::newRow("from a program with a console") << true << ""
                                                   << "console";
}

void FlashTest::avrdude_writes_where_the_user_can_read_it() {
#ifdef Q_OS_WIN
    QFETCH(bool, program_has_console);
    QFETCH(QString, redirected);
    QFETCH(QString, line_in);
    const QString report_path = fixture.path(QStringLiteral("console of the program"));
    const QString stream_path = fixture.path(QStringLiteral("redirected stream"));
    QStringList arguments = {QStringLiteral(RUN_AS_PROGRAM)};
    if (program_has_console)
        arguments << QStringLiteral("--console");
    arguments << report_path << avrdude_command(AVRDUDE_EXE(), AVRDUDE_CONF(), pty.path(), image);
    QString command_line;
    for (const QString &argument : std::as_const(arguments))
        command_line += QLatin1Char('"') + QDir::toNativeSeparators(argument) + QStringLiteral("\" ");

    // A program started from the desktop has no console and no standard handles; one started from a
    // console with a stream redirected has a file there.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE stream = CreateFileW(reinterpret_cast<const wchar_t *>(stream_path.utf16()), GENERIC_WRITE,
                                      FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr);
    QVERIFY(stream != INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = INVALID_HANDLE_VALUE;
    if (redirected == QLatin1String("output"))
        startup.hStdOutput = stream;
    else if (redirected == QLatin1String("error"))
        startup.hStdError = stream;
    PROCESS_INFORMATION started{};
    std::wstring wide_command_line = command_line.toStdWString();
    const bool created = CreateProcessW(nullptr, wide_command_line.data(), nullptr, nullptr, TRUE,
                                        DETACHED_PROCESS, nullptr, nullptr, &startup, &started);
    CloseHandle(stream);
    QVERIFY(created);
    CloseHandle(started.hThread);
    const DWORD waited = WaitForSingleObject(started.hProcess, 60000);
    DWORD status = 0;
    GetExitCodeProcess(started.hProcess, &status);
    if (waited != WAIT_OBJECT_0)
        TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hProcess);
    QCOMPARE(waited, DWORD(WAIT_OBJECT_0));
    QCOMPARE(status, DWORD(0));

    QFile report_file(report_path);
    QVERIFY(report_file.open(QIODevice::ReadOnly));
    QMap<QString, QString> report;
    for (const QByteArray &entry : report_file.readAll().split('\n')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            report.insert(QString::fromUtf8(entry.left(equals)), QString::fromUtf8(entry.mid(equals + 1)));
    }
    QFile stream_file(stream_path);
    QVERIFY(stream_file.open(QIODevice::ReadOnly));
    const QString in_file = QString::fromUtf8(stream_file.readAll());
    const Received run = received();
    QVERIFY(run.ran);
    QCOMPARE(run.fields.value(QStringLiteral("console-write")), QStringLiteral("ok"));
    const QString line = QStringLiteral("fake avrdude: writing to standard error");
    const QString avrdude_console = run.fields.value(QStringLiteral("console-window"));

    QCOMPARE(report.value(QStringLiteral("before")) != QLatin1String("none"), program_has_console);
    if (line_in == QLatin1String("file")) {
        QCOMPARE(avrdude_console, QStringLiteral("none"));
        QCOMPARE(report.value(QStringLiteral("after")), QStringLiteral("none"));
        QVERIFY2(in_file.contains(line), qPrintable(in_file));
        return;
    }
    // avrdude writes into the program's console, which still holds its account once avrdude has ended.
    QVERIFY2(avrdude_console != QLatin1String("none"), "avrdude's account would be lost");
    QCOMPARE(report.value(QStringLiteral("after")), avrdude_console);
    if (program_has_console)
        QCOMPARE(report.value(QStringLiteral("before")), avrdude_console);
    QVERIFY2(report.value(QStringLiteral("text")).contains(line),
             qPrintable(report.value(QStringLiteral("text"))));
    QVERIFY2(!in_file.contains(line), qPrintable(in_file));
#else
    QSKIP("Outside Windows a program always has a standard error, which avrdude inherits");
#endif
}

QTEST_MAIN(FlashTest)
#include "flash_test.moc"
