// SPDX-License-Identifier: GPL-3.0-or-later
// avrdude's run where Linux shows what Windows cannot: a killed avrdude that a stuck driver keeps from
// ending, made here by a tracer that holds the stand-in on its way out.
#include "avrdude_run.h"
#include "support/pty.h"
#include "support/stand_in.h"

#include <QFile>
#include <QTest>

#include <csignal>

using namespace temp_tree;

namespace {

// Whether the process is in a tracing stop: where the stand-in's holder keeps it once it is killed.
bool held_on_its_way_out(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    return fields.mid(fields.lastIndexOf(')') + 2, 1) == "t";
}

} // namespace

class RunCommandLinuxTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void a_killed_run_that_does_not_end_is_left_after_the_kill_wait();

private:
    void set_behaviour(const QByteArray &behaviour) const { stand_in.set_behaviour(behaviour); }
    qint64 stand_in_pid() const { return stand_in.stand_in_pid(); }

    StandInFolder stand_in;
    const QString &image = stand_in.image;
    Pty pty;
};

void RunCommandLinuxTest::initTestCase() {
    QVERIFY(stand_in.lay_out());
}

void RunCommandLinuxTest::init() {
    stand_in.set_behaviour("exit 0");
    stand_in.forget_run();
}

void RunCommandLinuxTest::a_killed_run_that_does_not_end_is_left_after_the_kill_wait() {
    set_behaviour("held");
    const QString holder_file = stand_in.beside(QStringLiteral("holder"));
    remove(holder_file);
    const QStringList command = avrdude_command(stand_in.exe, stand_in.conf, pty.path(), image);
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
}

QTEST_GUILESS_MAIN(RunCommandLinuxTest)
#include "run_command_test_linux.moc"
