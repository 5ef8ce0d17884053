// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What the tests of the Windows release share: its files in build-windows/, and Linux programs (wine,
// xdotool, unzip) run to their end within a bound.
namespace release_driver {

inline constexpr int STEP_TIMEOUT_MS = 60000;

// The one file of build-windows/ that matches the pattern, or empty text.
inline QString release_file(const QString &pattern) {
    const QStringList found = QDir(QStringLiteral(WINDOWS_BUILD_DIR)).entryList({pattern}, QDir::Files);
    return found.size() == 1 ? QStringLiteral(WINDOWS_BUILD_DIR "/") + found.first() : QString();
}

struct Finished {
    int exit_code = -1;
    QString output;
};

inline Finished run(const QString &program, const QStringList &arguments,
                    const QProcessEnvironment &environment, int timeout_ms = STEP_TIMEOUT_MS,
                    const QString &working_directory = {}) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(working_directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("%1 did not finish: %2").arg(program, process.errorString())};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll()).trimmed()};
}

} // namespace release_driver
