// SPDX-License-Identifier: GPL-3.0-or-later
// avrdude's run from a Windows program as Windows starts one: where avrdude's account goes when the
// program has no console, or a stream of its own, which handles avrdude and the console's holder
// inherit, and the console of a run that cannot start.
#include "avrdude_console.h"
#include "avrdude_run.h"
#include "support/pty.h"
#include "support/stand_in.h"

#include <QFile>
#include <QMap>
#include <QTest>

#include <windows.h>

#include <string>
#include <utility>

using namespace temp_tree;

namespace {

// What run_as_program (tests/support/run_as_program.cpp) reported of a run, and the text that went to
// the stream that was redirected.
struct AsProgram {
    DWORD status = 0;
    QMap<QString, QString> report;
    QString in_file;
};

} // namespace

class RunCommandWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void avrdude_writes_where_the_user_can_read_it_data();
    void avrdude_writes_where_the_user_can_read_it();
    void avrdude_and_the_holder_inherit_none_of_the_programs_other_handles_data();
    void avrdude_and_the_holder_inherit_none_of_the_programs_other_handles();
    void a_run_that_cannot_start_leaves_the_console_to_its_holder();

private:
    Received received() const { return stand_in.received(); }
    // Runs the command as the program runs avrdude, from a Windows program started as Explorer starts
    // it (or with a console of its own), with one of its standard streams redirected to a file
    // ("output", "error" or none).
    AsProgram run_as_program(bool program_has_console, const QString &redirected, const QStringList &command);

    StandInFolder stand_in;
    const QString &image = stand_in.image;
    Pty pty;
};

AsProgram RunCommandWindowsTest::run_as_program(bool program_has_console, const QString &redirected,
                                                const QStringList &command) {
    AsProgram ran;
    const QString report_path = stand_in.path(QStringLiteral("console of the program"));
    // A file of the run's own: Wine closes a finished program's handles a moment after its end, so the
    // last run's file may still be open.
    const QString stream_path = stand_in.path(QStringLiteral("redirected stream of %1 (%2)")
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

void RunCommandWindowsTest::initTestCase() {
    QVERIFY(stand_in.lay_out());
}

void RunCommandWindowsTest::init() {
    stand_in.set_behaviour("exit 0");
    stand_in.forget_run();
}

void RunCommandWindowsTest::avrdude_writes_where_the_user_can_read_it_data() {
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

void RunCommandWindowsTest::avrdude_writes_where_the_user_can_read_it() {
    QFETCH(bool, program_has_console);
    QFETCH(QString, redirected);
    QFETCH(QString, line_in);
    const AsProgram ran = run_as_program(program_has_console, redirected,
                                         avrdude_command(stand_in.exe, stand_in.conf, pty.path(), image));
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
}

void RunCommandWindowsTest::avrdude_and_the_holder_inherit_none_of_the_programs_other_handles_data() {
    avrdude_writes_where_the_user_can_read_it_data();
}

// Windows hands a child every inheritable handle of the program unless it is told which: a file that
// the program holds open, a pipe of another child's. The program holds one here, open to a file of
// its own, and names its value to avrdude, which looks in itself; the program looks into the holder.
void RunCommandWindowsTest::avrdude_and_the_holder_inherit_none_of_the_programs_other_handles() {
    QFETCH(bool, program_has_console);
    QFETCH(QString, redirected);
    QFETCH(QString, line_in);
    const AsProgram ran = run_as_program(program_has_console, redirected,
                                         avrdude_command(stand_in.exe, stand_in.conf, pty.path(), image));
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
    QVERIFY2((ran.report.value(QStringLiteral("holder-in-console")) == QLatin1String("yes")) == own_console,
             own_console ? "the holder is in no console after the program left the flash's"
                         : "a holder is in a console where the flash opened none");
    const QString in_holder = ran.report.value(QStringLiteral("holder-handle"));
    QVERIFY2(in_holder == QLatin1String("none") || (!in_holder.isEmpty() && in_holder != marked),
             qPrintable(QStringLiteral("the holder holds %1 (the program's: %2)").arg(in_holder, marked)));
}

// The unpack lost avrdude.exe: the console came up, the start failed. The program is attached to the
// console no longer, so that the user may close it beside the "Error" box; it goes with the holder
// when the program lets the holder go.
void RunCommandWindowsTest::a_run_that_cannot_start_leaves_the_console_to_its_holder() {
    const QString missing = stand_in.path(QStringLiteral("avrdude/lost/avrdude.exe"));
    const AsProgram ran =
        run_as_program(false, {}, avrdude_command(missing, stand_in.conf, pty.path(), image));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ran.status, DWORD(255));
    QVERIFY(!received().ran);
    QCOMPARE(ran.report.value(QStringLiteral("before")), QStringLiteral("none"));
    QCOMPARE(ran.report.value(QStringLiteral("attached")), QStringLiteral("none"));
    const qint64 holder = ran.report.value(QStringLiteral("holder")).toLongLong();
    QVERIFY2(holder > 0, "no holder kept the console");
    QVERIFY2(ran.report.value(QStringLiteral("holder-in-console")) == QLatin1String("yes"),
             "the holder is in no console after the program left the flash's");
    QVERIFY(ran.report.value(QStringLiteral("after")) != QLatin1String("none"));
    QTRY_VERIFY(process_gone(holder));
}

QTEST_GUILESS_MAIN(RunCommandWindowsTest)
#include "run_command_test_windows.moc"
