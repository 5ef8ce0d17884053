// SPDX-License-Identifier: GPL-3.0-or-later
#include "avrdude_run.h"

#include <QProcess>
#include <QRegularExpression>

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

RunOutcome run_command(const QStringList &command, std::chrono::milliseconds limit) {
    QProcess process;
    process.setProgram(command.first());
    process.setArguments(command.mid(1));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start();
    if (!process.waitForStarted(-1))
        return {RunOutcome::Kind::FailedToStart, 0, process.errorString()};

    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        process.kill();
        process.waitForFinished(-1);
        return {RunOutcome::Kind::TimedOut, 0, {}};
    }
    if (process.exitStatus() == QProcess::CrashExit)
        return {RunOutcome::Kind::Crashed, 0, {}};
    return {RunOutcome::Kind::Exited, process.exitCode(), {}};
}

namespace {

// For reading only: the child gets the vector itself, never this line, so an argument is shown as
// it is, in quotes when it holds white space.
QString command_line(const QStringList &command) {
    static const QRegularExpression white_space(QStringLiteral("\\s"));
    QStringList shown;
    for (const QString &argument : command) {
        const bool quote = argument.isEmpty() || argument.contains(white_space);
        shown.append(quote ? QLatin1Char('"') + argument + QLatin1Char('"') : argument);
    }
    return shown.join(QLatin1Char(' '));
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

QString describe_failed_run(const QStringList &command, const RunOutcome &outcome,
                            std::chrono::milliseconds limit) {
    // One pass of arg(): a path holding "%2" must not take the place of the status.
    const QString shown = command_line(command);
    switch (outcome.kind) {
    case RunOutcome::Kind::Exited:
        return QStringLiteral("Command '%1' returned non-zero exit status %2.")
            .arg(shown, QString::number(outcome.exit_status));
    case RunOutcome::Kind::Crashed:
        return QStringLiteral("Command '%1' was ended by a crash or a signal before it finished.").arg(shown);
    case RunOutcome::Kind::TimedOut:
        return QStringLiteral("Command '%1' did not finish within %2 and was stopped.")
            .arg(shown, duration_text(limit));
    case RunOutcome::Kind::FailedToStart:
        return QStringLiteral("Could not start %1: %2").arg(command.first(), outcome.start_error);
    }
    return {};
}
