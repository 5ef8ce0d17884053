// SPDX-License-Identifier: GPL-3.0-or-later
#include "avrdude_run.h"

#include "avrdude_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

#include <memory>

QStringList avrdude_command(const QString &avrdude_exe, const QString &avrdude_conf, const QString &port,
                            const QString &image_path) {
    return {avrdude_exe,          QStringLiteral("-C"),
            avrdude_conf,         QStringLiteral("-v"),
            QStringLiteral("-p"), QStringLiteral("atmega2560"),
            QStringLiteral("-c"), QStringLiteral("wiring"),
            QStringLiteral("-P"), port,
            QStringLiteral("-b"), QStringLiteral("115200"),
            QStringLiteral("-D"), QStringLiteral("-Uflash:w:") + image_path + QStringLiteral(":i")};
}

namespace {

// Serves the program's events until the process has ended or stopped() holds, or until the span has
// passed (false then). The window keeps answering the window system meanwhile (repaints, the
// desktop's and Windows' checks that it is alive), and QProcess learns of a child's end through these
// events. Whatever can change the answer quits the loop, so that it is looked at again: a Windows
// event loop that has just handled the child's end would otherwise sleep on.
bool serve_events_while_running(QProcess &process, QEventLoop &loop, std::chrono::milliseconds span,
                                const std::function<bool()> &stopped) {
    QTimer span_timer;
    span_timer.setSingleShot(true);
    // A coarse timer may end up to a twentieth early: 15 s off the time limit.
    span_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&span_timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection ended =
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    const auto unbind = qScopeGuard([&] { QObject::disconnect(ended); });
    span_timer.start(span);
    while (process.state() != QProcess::NotRunning && !stopped()) {
        if (!span_timer.isActive())
            return false;
        // An application that is quitting (QCoreApplication::exit) runs no event loop any more: its
        // events are then served a batch at a time, so that the window still answers, the process's
        // end is seen and the limits hold, where waiting on the process would stop them all.
        if (loop.exec() < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

RunOutcome stop(std::unique_ptr<QProcess> process, RunOutcome::Kind why,
                std::chrono::milliseconds kill_wait) {
    RunOutcome outcome{why, 0, {}};
    const qint64 pid = process->processId();
    process->kill();
    QEventLoop loop;
    if (!serve_events_while_running(*process, loop, kill_wait, [] { return false; })) {
        // Destroying a QProcess waits for its child once more, up to 30 s. This one is left to go
        // when its child ends at last, which any event loop sees, the next message box's included.
        QProcess *left = process.release();
        QObject::connect(left, &QProcess::finished, left, &QObject::deleteLater);
        outcome.still_present_pid = pid;
    }
    return outcome;
}

} // namespace

RunOutcome run_command(const QStringList &command, const std::function<bool()> &port_present,
                       const RunLimits &limits, const AvrdudeConsole *console) {
    auto owned = std::make_unique<QProcess>();
    QProcess &process = *owned;
    process.setProgram(command.first());
    process.setArguments(command.mid(1));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    if (console)
        console->hand_to(process);
    const auto given_back = qScopeGuard([console] {
        if (console)
            console->take_back();
    });
    process.start();
    const bool started = process.waitForStarted(-1);
    if (console)
        console->leave();
    if (!started)
        return {RunOutcome::Kind::FailedToStart, 0, process.errorString()};

    // A port that the listing does not show at the start (typed in, or one it never lists) tells
    // nothing by being missing later.
    const bool watched = port_present && port_present();
    QEventLoop loop;
    bool vanished = false;
    QTimer grace;
    grace.setSingleShot(true);
    grace.setTimerType(Qt::PreciseTimer);
    // A port back under its name within the grace is the same board, still being written.
    QObject::connect(&grace, &QTimer::timeout, [&] {
        vanished = !port_present();
        if (vanished)
            loop.quit();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (port_present())
            grace.stop();
        else if (!grace.isActive())
            grace.start(limits.grace);
    });
    if (watched)
        poll.start(limits.poll_interval);

    const bool within_time =
        serve_events_while_running(process, loop, limits.time_limit, [&] { return vanished; });
    // The watch is over: during a kill wait the listing would only cost time, and its answer would
    // change nothing.
    poll.stop();
    grace.stop();
    if (!within_time)
        return stop(std::move(owned), RunOutcome::Kind::TimedOut, limits.kill_wait);
    if (process.state() != QProcess::NotRunning)
        return stop(std::move(owned), RunOutcome::Kind::PortVanished, limits.kill_wait);
    if (process.exitStatus() == QProcess::CrashExit)
        return {RunOutcome::Kind::Crashed, 0, {}};
    return {RunOutcome::Kind::Exited, process.exitCode(), {}};
}

namespace {

// For reading only: the child gets the vector itself, never this line, so an argument is shown as
// it is, in quotes when it holds white space, and with the platform's own separators in its paths.
QString command_line(const QStringList &command) {
    static const QRegularExpression white_space(QStringLiteral("\\s"));
    QStringList shown;
    for (const QString &entry : command) {
        const QString argument = QDir::toNativeSeparators(entry);
        const bool quote = argument.isEmpty() || argument.contains(white_space);
        shown.append(quote ? QLatin1Char('"') + argument + QLatin1Char('"') : argument);
    }
    return shown.join(QLatin1Char(' '));
}

// avrdude is told its port after "-P"; every entry before it is a full path or a fixed option.
QString port_of(const QStringList &command) {
    const qsizetype at = command.indexOf(QStringLiteral("-P"));
    return at < 0 ? QString() : command.value(at + 1);
}

QString duration_text(std::chrono::milliseconds span) {
    const auto ms = span.count();
    const auto counted = [](long long n, const char *unit) {
        return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(unit),
                                                    n == 1 ? QString() : QStringLiteral("s"));
    };
    if (ms % 60000 == 0)
        return counted(ms / 60000, "minute");
    if (ms % 1000 == 0)
        return counted(ms / 1000, "second");
    return QStringLiteral("%1 ms").arg(ms);
}

} // namespace

QString describe_failed_run(const QStringList &command, const RunOutcome &outcome, const RunLimits &limits) {
    // One pass of arg(): a path holding "%2" must not take the place of the status.
    const QString shown = command_line(command);
    QString text;
    switch (outcome.kind) {
    case RunOutcome::Kind::Exited:
        return QStringLiteral("Command '%1' returned non-zero exit status %2.")
            .arg(shown, QString::number(outcome.exit_status));
    case RunOutcome::Kind::Crashed:
        text = QStringLiteral("Command '%1' was ended by a crash or a signal before it finished.").arg(shown);
        break;
    case RunOutcome::Kind::FailedToStart:
        return QStringLiteral("Could not start %1: %2")
            .arg(QDir::toNativeSeparators(command.first()), outcome.start_error);
    case RunOutcome::Kind::TimedOut:
        text = QStringLiteral("Command '%1' did not finish within %2 and was stopped.")
                   .arg(shown, duration_text(limits.time_limit));
        break;
    case RunOutcome::Kind::PortVanished:
        text = QStringLiteral("Command '%1' was stopped: the port %2 went away while avrdude was writing, "
                              "and avrdude did not end within %3.")
                   .arg(shown, port_of(command), duration_text(limits.grace));
        break;
    }
    // Each of these ended avrdude wherever it was in writing the board.
    text += QStringLiteral(" The board may need to be flashed again.");
    if (outcome.still_present_pid != 0)
        text += QStringLiteral(" Its process (id %1) had not ended %2 after it was killed and may still be "
                               "running.")
                    .arg(QString::number(outcome.still_present_pid), duration_text(limits.kill_wait));
    return text;
}
