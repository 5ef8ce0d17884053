// SPDX-License-Identifier: GPL-3.0-or-later
// avrdude's run on its own: the argument vector as the child receives it, the time limit, the port
// watch, the kill wait, and where the child's standard error goes.
#include "avrdude_console.h"
#include "avrdude_paths.h"
#include "avrdude_run.h"
#include "support/pty.h"
#include "support/stand_in_record.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <utility>

using namespace temp_tree;

namespace {

// A path as the user reads it in a box: with the platform's own separators.
QString shown(const QString &path) {
    return QDir::toNativeSeparators(path);
}

#ifndef Q_OS_WIN
// Whether the process is in a tracing stop: where the stand-in's holder keeps it once it is killed.
bool held_on_its_way_out(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    return fields.mid(fields.lastIndexOf(')') + 2, 1) == "t";
}
#endif

#ifdef Q_OS_WIN
// What run_as_program (tests/support/run_as_program.cpp) reported of a run, and the text that went to
// the stream that was redirected.
struct AsProgram {
    DWORD status = 0;
    QMap<QString, QString> report;
    QString in_file;
};
#endif

} // namespace

Q_DECLARE_METATYPE(RunOutcome::Kind)

class RunCommandTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void every_argument_arrives_as_one_unchanged_data();
    void every_argument_arrives_as_one_unchanged();
    void a_run_past_the_time_limit_is_stopped();
    void the_port_watch_stops_only_a_run_whose_port_stays_away_data();
    void the_port_watch_stops_only_a_run_whose_port_stays_away();
    void a_killed_run_that_does_not_end_is_left_after_the_kill_wait();
    void a_run_goes_on_serving_events_once_the_application_quits();
    void avrdude_writes_where_the_user_can_read_it_data();
    void avrdude_writes_where_the_user_can_read_it();
    void avrdude_and_the_holder_inherit_none_of_the_programs_other_handles_data();
    void avrdude_and_the_holder_inherit_none_of_the_programs_other_handles();
    void a_run_that_cannot_start_leaves_the_console_to_its_holder();
    void avrdude_is_given_only_paths_that_it_can_read_data();
    void avrdude_is_given_only_paths_that_it_can_read();

private:
    void set_behaviour(const QByteArray &behaviour) {
        make_file(fixture.path(QStringLiteral("avrdude/behaviour")), behaviour);
    }
    Received received() const { return read_received(fixture.path(QStringLiteral("avrdude/received"))); }
    qint64 stand_in_pid() const { return received().pid(); }
#ifdef Q_OS_WIN
    // Runs the command as the program runs avrdude, from a Windows program started as Explorer starts
    // it (or with a console of its own), with one of its standard streams redirected to a file
    // ("output", "error" or none).
    AsProgram run_as_program(bool program_has_console, const QString &redirected, const QStringList &command);
#endif

    WindowFixture fixture;
    Pty pty;
    QString image;
};

#ifdef Q_OS_WIN
AsProgram RunCommandTest::run_as_program(bool program_has_console, const QString &redirected,
                                         const QStringList &command) {
    AsProgram ran;
    const QString report_path = fixture.path(QStringLiteral("console of the program"));
    // A file of the run's own: Wine closes a finished program's handles a moment after its end, so the
    // last run's file may still be open.
    const QString stream_path = fixture.path(QStringLiteral("redirected stream of %1 (%2)")
                                                 .arg(QString::fromLatin1(QTest::currentTestFunction()),
                                                      QString::fromLatin1(QTest::currentDataTag())));
    QStringList arguments = {QStringLiteral(RUN_AS_PROGRAM)};
    if (program_has_console)
        arguments << QStringLiteral("--console");
    arguments << report_path << command;
    QString command_line;
    for (const QString &argument : std::as_const(arguments))
        command_line += QLatin1Char('"') + QDir::toNativeSeparators(argument) + QStringLiteral("\" ");

    // A program started from the desktop has no console and no standard handles; one started from a
    // console with a stream redirected has a file there.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE stream = CreateFileW(reinterpret_cast<const wchar_t *>(stream_path.utf16()), GENERIC_WRITE,
                                      FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr);
    [&] { QVERIFY(stream != INVALID_HANDLE_VALUE); }();
    if (stream == INVALID_HANDLE_VALUE)
        return ran;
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
    [&] { QVERIFY(created); }();
    if (!created)
        return ran;
    CloseHandle(started.hThread);
    const DWORD waited = WaitForSingleObject(started.hProcess, 60000);
    GetExitCodeProcess(started.hProcess, &ran.status);
    if (waited != WAIT_OBJECT_0)
        TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hProcess);
    [&] { QCOMPARE(waited, DWORD(WAIT_OBJECT_0)); }();

    QFile report_file(report_path);
    [&] { QVERIFY(report_file.open(QIODevice::ReadOnly)); }();
    for (const QByteArray &entry : report_file.readAll().split('\n')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            ran.report.insert(QString::fromUtf8(entry.left(equals)),
                              QString::fromUtf8(entry.mid(equals + 1)));
    }
    QFile stream_file(stream_path);
    [&] { QVERIFY(stream_file.open(QIODevice::ReadOnly)); }();
    ran.in_file = QString::fromUtf8(stream_file.readAll());
    return ran;
}
#endif

void RunCommandTest::initTestCase() {
    make_dir(fixture.path(QStringLiteral("avrdude")));
    QVERIFY(QFile::copy(QStringLiteral(FAKE_AVRDUDE_PROGRAM), AVRDUDE_EXE()));
    make_file(AVRDUDE_CONF(), "# not read by the stand-in\n");
    image = fixture.library() + QStringLiteral("/Blink/blink.hex");
    make_file(image);
}

void RunCommandTest::init() {
    set_behaviour("exit 0");
    remove(fixture.path(QStringLiteral("avrdude/received")));
}

void RunCommandTest::every_argument_arrives_as_one_unchanged_data() {
    QTest::addColumn<QString>("argument");
    // Windows passes one command line that the child splits again: quotes, backslashes before a quote,
    // and a shell's special characters are where splitting goes wrong.
    for (const char *argument :
         {"two words", "trailing backslash\\", "trailing backslashes\\\\", "back\\slash \\\"quoted\\\"", "\"",
          "a\\\\\"b", "", " ", "\t", "%PATH%", "^&|<>()!;,=", "-leading dash", "Кириллица 日本語 \U0001F680"})
        QTest::newRow(argument) << QString::fromUtf8(argument);
}

void RunCommandTest::every_argument_arrives_as_one_unchanged() {
    QFETCH(QString, argument);
    const QStringList command = {AVRDUDE_EXE(), argument, QStringLiteral("next"), argument};
    const RunOutcome outcome = run_command(command, {}, RunLimits{.time_limit = std::chrono::seconds(60)});
    QVERIFY(outcome.succeeded());
    QCOMPARE(received().arguments.mid(1), command.mid(1));
}

void RunCommandTest::a_run_past_the_time_limit_is_stopped() {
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

void RunCommandTest::the_port_watch_stops_only_a_run_whose_port_stays_away_data() {
    QTest::addColumn<QByteArray>("behaviour");
    // When the port leaves the listing, comes back, leaves again..., in ms from the start.
    QTest::addColumn<QList<int>>("changes");
    QTest::addColumn<RunOutcome::Kind>("kind");
    QTest::addColumn<int>("status");
    using Kind = RunOutcome::Kind;
    using Changes = QList<int>;
    QTest::newRow("listed throughout, ends after longer than the grace")
        << QByteArray("wait 2400 0") << Changes{} << Kind::Exited << 0;
    QTest::newRow("gone, ends with 0 within the grace")
        << QByteArray("wait 800 0") << Changes{100} << Kind::Exited << 0;
    QTest::newRow("gone, ends with 1 within the grace")
        << QByteArray("wait 800 1") << Changes{100} << Kind::Exited << 1;
    QTest::newRow("gone and back within the grace")
        << QByteArray("wait 2800 0") << Changes{100, 400} << Kind::Exited << 0;
    // The grace counts from the last time it left, not the first.
    QTest::newRow("gone, back and gone again, ends within the grace")
        << QByteArray("wait 2400 0") << Changes{100, 300, 1100} << Kind::Exited << 0;
    QTest::newRow("not listed at the start") << QByteArray("wait 2400 0") << Changes{0} << Kind::Exited << 0;
    QTest::newRow("gone for good, never ends")
        << QByteArray("hang") << Changes{100} << Kind::PortVanished << 0;
    QTest::newRow("listed throughout, never ends") << QByteArray("hang") << Changes{} << Kind::TimedOut << 0;
}

void RunCommandTest::the_port_watch_stops_only_a_run_whose_port_stays_away() {
    QFETCH(QByteArray, behaviour);
    QFETCH(QList<int>, changes);
    QFETCH(RunOutcome::Kind, kind);
    QFETCH(int, status);
    set_behaviour(behaviour);
    const QStringList command = avrdude_command(AVRDUDE_EXE(), AVRDUDE_CONF(), pty.path(), image);
    // The time limit counts from the child's creation, and under a loaded Wine a child can take seconds
    // to run its first line: only the row about the time limit gets a short one.
    const RunLimits limits{.time_limit = kind == RunOutcome::Kind::TimedOut
                                             ? std::chrono::milliseconds(3000)
                                             : std::chrono::milliseconds(60000),
                           .grace = std::chrono::milliseconds(2000),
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
                 text.contains(QStringLiteral("did not end within 2 seconds")) &&
                 text.endsWith(QStringLiteral("The board may need to be flashed again.")),
             qPrintable(text));
}

void RunCommandTest::a_killed_run_that_does_not_end_is_left_after_the_kill_wait() {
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
    // The port leaves the listing once the stand-in is held, so that the kill finds it held. The watch
    // is over once the run is stopped: the kill wait asks the listing nothing.
    bool first = true;
    int listings_in_kill_wait = 0;
    const auto listed = [&] {
        if (held_on_its_way_out(stand_in_pid()))
            ++listings_in_kill_wait;
        return std::exchange(first, false) || !QFile::exists(holder_file);
    };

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
    QCOMPARE(listings_in_kill_wait, 0);
#endif
}

void RunCommandTest::a_run_goes_on_serving_events_once_the_application_quits() {
    set_behaviour("hang");
    const QStringList command = avrdude_command(AVRDUDE_EXE(), AVRDUDE_CONF(), pty.path(), image);
    // The application quits as the run starts, and then the port goes away: only events served after
    // the quit (the listing's timer, the grace's) can stop the hanging run before its time limit.
    bool quitting = false;
    const auto port_present = [&] {
        if (quitting)
            return false;
        quitting = true;
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        return true;
    };
    // Ends the quit, so that the event loops of the tests after this one run again.
    const auto quit_ended = qScopeGuard([] {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    });
    const RunLimits limits{.time_limit = std::chrono::seconds(30),
                           .grace = std::chrono::milliseconds(50),
                           .poll_interval = std::chrono::milliseconds(10)};
    const RunOutcome outcome = run_command(command, port_present, limits);
    QCOMPARE(outcome.kind, RunOutcome::Kind::PortVanished);
    QCOMPARE(outcome.still_present_pid, 0);
    QVERIFY(process_gone(stand_in_pid()));
}

void RunCommandTest::avrdude_writes_where_the_user_can_read_it_data() {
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

void RunCommandTest::avrdude_writes_where_the_user_can_read_it() {
#ifdef Q_OS_WIN
    QFETCH(bool, program_has_console);
    QFETCH(QString, redirected);
    QFETCH(QString, line_in);
    const AsProgram ran = run_as_program(program_has_console, redirected,
                                         avrdude_command(AVRDUDE_EXE(), AVRDUDE_CONF(), pty.path(), image));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ran.status, DWORD(0));
    const QMap<QString, QString> &report = ran.report;
    const QString &in_file = ran.in_file;
    const Received run = received();
    QVERIFY(run.ran);
    QCOMPARE(run.fields.value(QStringLiteral("console-write")), QStringLiteral("ok"));
    const QString line = QStringLiteral("fake avrdude: writing to standard error");
    const QString avrdude_console = run.fields.value(QStringLiteral("console-window"));

    QCOMPARE(report.value(QStringLiteral("before")) != QLatin1String("none"), program_has_console);
    if (line_in == QLatin1String("file")) {
        QCOMPARE(avrdude_console, QStringLiteral("none"));
        QCOMPARE(report.value(QStringLiteral("attached")), QStringLiteral("none"));
        QCOMPARE(report.value(QStringLiteral("after")), QStringLiteral("none"));
        QVERIFY2(in_file.contains(line), qPrintable(in_file));
        return;
    }
    // avrdude writes into a console that still holds its account once avrdude has ended.
    QVERIFY2(avrdude_console != QLatin1String("none"), "avrdude's account would be lost");
    QCOMPARE(report.value(QStringLiteral("after")), avrdude_console);
    if (program_has_console) {
        QCOMPARE(report.value(QStringLiteral("before")), avrdude_console);
        QCOMPARE(report.value(QStringLiteral("attached")), avrdude_console);
    } else {
        // The console is the flash's own: the program has left it, so that closing it cannot end the
        // program, and it decodes avrdude's UTF-8 from before avrdude's first line.
        QCOMPARE(report.value(QStringLiteral("attached")), QStringLiteral("none"));
        QCOMPARE(run.fields.value(QStringLiteral("console-code-page")), QStringLiteral("65001"));
        QCOMPARE(report.value(QStringLiteral("code-page")), QStringLiteral("65001"));
    }
    QVERIFY2(report.value(QStringLiteral("text")).contains(line),
             qPrintable(report.value(QStringLiteral("text"))));
    QVERIFY2(!in_file.contains(line), qPrintable(in_file));
#else
    QSKIP("Outside Windows a program always has a standard error, which avrdude inherits");
#endif
}

void RunCommandTest::avrdude_and_the_holder_inherit_none_of_the_programs_other_handles_data() {
    avrdude_writes_where_the_user_can_read_it_data();
}

// Windows hands a child every inheritable handle of the program unless it is told which: a file that
// the program holds open, a pipe of another child's. The program holds one here, open to a file of
// its own, and names its value to avrdude, which looks in itself; the program looks into the holder.
void RunCommandTest::avrdude_and_the_holder_inherit_none_of_the_programs_other_handles() {
#ifdef Q_OS_WIN
    QFETCH(bool, program_has_console);
    QFETCH(QString, redirected);
    QFETCH(QString, line_in);
    const AsProgram ran = run_as_program(program_has_console, redirected,
                                         avrdude_command(AVRDUDE_EXE(), AVRDUDE_CONF(), pty.path(), image));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ran.status, DWORD(0));
    const QString marked = ran.report.value(QStringLiteral("marked"));
    QVERIFY2(marked.endsWith(QStringLiteral(".marked")), qPrintable(marked));
    const Received run = received();
    QVERIFY(run.ran);
    const QString in_avrdude = run.fields.value(QStringLiteral("marked-handle"));
    QVERIFY2(in_avrdude == QLatin1String("none") || (!in_avrdude.isEmpty() && in_avrdude != marked),
             qPrintable(QStringLiteral("avrdude holds %1 (the program's: %2)").arg(in_avrdude, marked)));
    // Its standard error is what it was meant to have, the console's or the file's, and it wrote there.
    QCOMPARE(run.fields.value(QStringLiteral("console-write")), QStringLiteral("ok"));
    // A holder runs where the flash opened a console of its own.
    const bool own_console = !program_has_console && line_in == QLatin1String("console");
    QCOMPARE(ran.report.value(QStringLiteral("holder")) != QLatin1String("none"), own_console);
    QVERIFY2((ran.report.value(QStringLiteral("holder-joined")) == QLatin1String("yes")) == own_console,
             own_console ? "the holder did not say within its bound that it had joined the console"
                         : "a holder joined where the flash opened no console");
    const QString in_holder = ran.report.value(QStringLiteral("holder-handle"));
    QVERIFY2(in_holder == QLatin1String("none") || (!in_holder.isEmpty() && in_holder != marked),
             qPrintable(QStringLiteral("the holder holds %1 (the program's: %2)").arg(in_holder, marked)));
#else
    QSKIP("Outside Windows a child inherits only the descriptors that are not close-on-exec, Qt's way");
#endif
}

// The unpack lost avrdude.exe: the console came up, the start failed. The program is attached to the
// console no longer, so that the user may close it beside the "Error" box; it goes with the holder
// when the program lets the holder go.
void RunCommandTest::a_run_that_cannot_start_leaves_the_console_to_its_holder() {
#ifdef Q_OS_WIN
    const QString missing = fixture.path(QStringLiteral("avrdude/lost/avrdude.exe"));
    const AsProgram ran =
        run_as_program(false, {}, avrdude_command(missing, AVRDUDE_CONF(), pty.path(), image));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ran.status, DWORD(255));
    QVERIFY(!received().ran);
    QCOMPARE(ran.report.value(QStringLiteral("before")), QStringLiteral("none"));
    QCOMPARE(ran.report.value(QStringLiteral("attached")), QStringLiteral("none"));
    const qint64 holder = ran.report.value(QStringLiteral("holder")).toLongLong();
    QVERIFY2(holder > 0, "no holder kept the console");
    QVERIFY2(ran.report.value(QStringLiteral("holder-joined")) == QLatin1String("yes"),
             "the holder did not say within its bound that it had joined the console");
    QVERIFY(ran.report.value(QStringLiteral("after")) != QLatin1String("none"));
    QTRY_VERIFY(process_gone(holder));
#else
    QSKIP("Outside Windows the flash opens no console");
#endif
}

void RunCommandTest::avrdude_is_given_only_paths_that_it_can_read_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("image");
    QTest::addColumn<unsigned>("code_page");
    QTest::addColumn<qsizetype>("open_units");
    // What the refusal must say, in order; none where the paths are passed as they are.
    QTest::addColumn<QStringList>("refusal");
    const unsigned utf8 = UTF8_CODE_PAGE;
    const QString config = QStringLiteral("C:/Tavrelle/avrdude/avrdude.conf");
    const QString plain = QStringLiteral("C:/Users/Zoë Müller/Überprüfung/blink.hex");
    const QString cyrillic = QStringLiteral("C:/Users/Ivan/Прошивки/blink.hex");
    // The folder's path in letters that take two bytes each in UTF-8 and one in code page 1252.
    const auto base = [](qsizetype letters, QChar letter) {
        return QStringLiteral("C:/") + QString(letters, letter) + QStringLiteral("/avrdude/avrdude.conf");
    };
    const qsizetype fixed = base(0, u'a').size();
    const QString at_limit = base(259 - fixed, u'a');
    const QString past_limit = base(260 - fixed, u'a');
    const QString two_byte_letters = base(259 - fixed, u'ü');
    const auto image_of = [](qsizetype units) {
        const QString fixed = QStringLiteral("C:/x/blink.hex");
        return QStringLiteral("C:/x") + QString(units - fixed.size(), u'b') + QStringLiteral("/blink.hex");
    };
    using List = QStringList;
    QTest::newRow("code page 1252, a path that it holds")
        << config << plain << 1252u << qsizetype(259) << List{};
    QTest::newRow("code page 1252, a letter outside it")
        << config << cyrillic << 1252u << qsizetype(259)
        << List{QStringLiteral("The image ") + shown(cyrillic) + QStringLiteral(" holds the letter \"П\""),
                QStringLiteral("code page 1252"), QStringLiteral("then choose it with Browse HEX Manually.")};
    QTest::newRow("UTF-8, a letter outside 1252") << config << cyrillic << utf8 << qsizetype(259) << List{};
    // Windows would pass "a", the nearest letter, and so name another file.
    QTest::newRow("code page 1252, a letter that it would replace by its nearest")
        << config << QStringLiteral("C:/Users/Ānanda/blink.hex") << 1252u << qsizetype(259)
        << List{QStringLiteral("holds the letter \"Ā\"")};
    QTest::newRow("code page 1252, a letter beyond 16 bits")
        << config << QStringLiteral("C:/Firmware 🙂/blink.hex") << 1252u << qsizetype(259)
        << List{QStringLiteral("holds the letter \"🙂\"")};
    QTest::newRow("code page 1251, the same letter")
        << config << cyrillic << 1251u << qsizetype(259) << List{};
    QTest::newRow("code page 932, Japanese")
        << config << QStringLiteral("C:/ファーム/blink.hex") << 932u << qsizetype(259) << List{};
    const QString cyrillic_config = QStringLiteral("C:/Прошивки/Tavrelle/avrdude/avrdude.conf");
    QTest::newRow("code page 1252, the configuration's folder")
        << cyrillic_config << plain << 1252u << qsizetype(259)
        << List{QStringLiteral("avrdude's configuration file ") + shown(cyrillic_config) +
                    QStringLiteral(" holds the letter \"П\""),
                QStringLiteral("Move Tavrelle's folder")};
    QTest::newRow("configuration at avrdude's limit")
        << at_limit << plain << utf8 << qsizetype(259) << List{};
    QTest::newRow("configuration past avrdude's limit")
        << past_limit << plain << utf8 << qsizetype(0)
        << List{QStringLiteral("is 260 bytes long; avrdude reads no more than 259 bytes of it"),
                QStringLiteral("Move Tavrelle's folder")};
    // 259 letters, each of two bytes in UTF-8: avrdude would cut the path in the middle.
    QTest::newRow("configuration of letters that UTF-8 writes in two bytes")
        << two_byte_letters << plain << utf8 << qsizetype(0)
        << List{QStringLiteral("is %1 bytes long").arg(two_byte_letters.toUtf8().size())};
    QTest::newRow("the same in code page 1252, a byte each")
        << two_byte_letters << plain << 1252u << qsizetype(259) << List{};
    QTest::newRow("image at Windows' limit") << config << image_of(259) << utf8 << qsizetype(259) << List{};
    QTest::newRow("image past Windows' limit")
        << config << image_of(260) << utf8 << qsizetype(259)
        << List{QStringLiteral("is 260 characters long; Windows opens paths of no more than 259 characters"),
                QStringLiteral("long paths are not enabled")};
    QTest::newRow("image past it, long paths enabled")
        << config << image_of(1000) << utf8 << qsizetype(0) << List{};
}

void RunCommandTest::avrdude_is_given_only_paths_that_it_can_read() {
    QFETCH(QString, config);
    QFETCH(QString, image);
    QFETCH(unsigned, code_page);
    QFETCH(qsizetype, open_units);
    QFETCH(QStringList, refusal);
    const QString text = unreadable_avrdude_path(config, image, {code_page, 259, open_units});
    if (refusal.isEmpty()) {
        QVERIFY2(text.isEmpty(), qPrintable(text));
        return;
    }
    qsizetype at = 0;
    for (const QString &part : std::as_const(refusal)) {
        at = text.indexOf(part, at);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("\"%1\" lacks \"%2\"").arg(text, part)));
    }
}

QTEST_MAIN(RunCommandTest)
#include "run_command_test.moc"
