// SPDX-License-Identifier: GPL-3.0-or-later
// avrdude's run on its own: the argument vector as the child receives it, the time limit, the port
// watch, and the paths that avrdude is given. What differs on a platform is in its own file beside
// this one (run_command_test_linux.cpp, run_command_test_windows.cpp).
#include "avrdude_paths.h"
#include "avrdude_run.h"
#include "support/code_pages.h"
#include "support/pty.h"
#include "support/stand_in.h"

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
    void a_run_goes_on_serving_events_once_the_application_quits();
    void avrdude_is_given_only_paths_that_it_can_read_data();
    void avrdude_is_given_only_paths_that_it_can_read();

private:
    void set_behaviour(const QByteArray &behaviour) const { stand_in.set_behaviour(behaviour); }
    Received received() const { return stand_in.received(); }
    qint64 stand_in_pid() const { return stand_in.stand_in_pid(); }

    StandInFolder stand_in;
    const QString &image = stand_in.image;
    Pty pty;
};

void RunCommandTest::initTestCase() {
    QVERIFY(stand_in.lay_out());
}

void RunCommandTest::init() {
    stand_in.set_behaviour("exit 0");
    stand_in.forget_run();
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
    const QStringList command = {stand_in.exe, argument, QStringLiteral("next"), argument};
    const RunOutcome outcome = run_command(command, {}, RunLimits{.time_limit = std::chrono::seconds(60)});
    QVERIFY(outcome.succeeded());
    QCOMPARE(received().arguments.mid(1), command.mid(1));
}

void RunCommandTest::a_run_past_the_time_limit_is_stopped() {
    set_behaviour("hang");
    const QStringList command = avrdude_command(stand_in.exe, stand_in.conf, pty.path(), image);
    const RunLimits limits{.time_limit = STAND_IN_STARTS_WITHIN};
    const RunOutcome outcome = run_command(command, {}, limits);
    QCOMPARE(outcome.kind, RunOutcome::Kind::TimedOut);
    QVERIFY(!outcome.succeeded());
    QCOMPARE(outcome.still_present_pid, 0);

    const qint64 pid = stand_in_pid();
    QVERIFY(pid > 0);
    QVERIFY(process_gone(pid));

    const QString text = describe_failed_run(command, outcome, limits);
    QVERIFY2(
        text.contains(shown(stand_in.exe)) &&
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
    const QStringList command = avrdude_command(stand_in.exe, stand_in.conf, pty.path(), image);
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
    QVERIFY2(text.startsWith(QStringLiteral("Command '") + shown(stand_in.exe) + QStringLiteral(" -C ")) &&
                 text.contains(QStringLiteral("the port ") + pty.path() +
                               QStringLiteral(" went away while avrdude was writing")) &&
                 text.contains(QStringLiteral("did not end within 2 seconds")) &&
                 text.endsWith(QStringLiteral("The board may need to be flashed again.")),
             qPrintable(text));
}

void RunCommandTest::a_run_goes_on_serving_events_once_the_application_quits() {
    set_behaviour("hang");
    const QStringList command = avrdude_command(stand_in.exe, stand_in.conf, pty.path(), image);
    // The application quits as the run starts, and then the port goes away: only events served after
    // the quit (the listing's timer, the grace's) can stop the hanging run before its time limit. The
    // port goes once the stand-in runs, so that the run that is stopped is one whose end can be seen.
    bool quitting = false;
    const auto port_present = [&] {
        if (quitting)
            return stand_in_pid() == 0;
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
    const qint64 pid = stand_in_pid();
    QVERIFY(pid > 0);
    QVERIFY(process_gone(pid));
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
    const QString text =
        unreadable_avrdude_path(config, image, {code_page, 259, open_units, code_page_conversion()});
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

QTEST_GUILESS_MAIN(RunCommandTest)
#include "run_command_test.moc"
