// SPDX-License-Identifier: GPL-3.0-or-later
// avrdude's run on its own: the argument vector as the child receives it, the time limit, the port
// watch, the kill wait, and where the child's standard error goes.
#include "avrdude_console.h"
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

private:
    void set_behaviour(const QByteArray &behaviour) {
        make_file(fixture.path(QStringLiteral("avrdude/behaviour")), behaviour);
    }
    Received received() const { return read_received(fixture.path(QStringLiteral("avrdude/received"))); }
    qint64 stand_in_pid() const { return received().pid(); }

    WindowFixture fixture;
    Pty pty;
    QString image;
};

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
    const QString report_path = fixture.path(QStringLiteral("console of the program"));
    // A file of the row's own: Wine closes a finished program's handles a moment after its end, so the
    // last row's file may still be open.
    const QString stream_path =
        fixture.path(QStringLiteral("redirected stream of ") + QString::fromLatin1(QTest::currentDataTag()));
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

QTEST_MAIN(RunCommandTest)
#include "run_command_test.moc"
