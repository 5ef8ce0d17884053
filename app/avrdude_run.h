// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

// avrdude is known to hang on a port that is not a board; a full 256 KiB image written and verified
// at 115200 baud takes about 90 s, so a run still going after this long will not finish.
inline constexpr std::chrono::milliseconds FLASH_TIME_LIMIT = std::chrono::minutes(5);

// avrdude's argument vector for writing an Intel HEX image through the board's serial bootloader;
// the first entry is the program.
QStringList avrdude_command(const QString &avrdude_exe, const QString &avrdude_conf, const QString &port,
                            const QString &image_path);

struct RunOutcome {
    enum class Kind { Exited, Crashed, FailedToStart, TimedOut };
    Kind kind = Kind::Exited;
    int exit_status = 0;
    // For a failed start, why the launcher could not start the program.
    QString start_error;

    bool succeeded() const { return kind == Kind::Exited && exit_status == 0; }
};

// Runs the command without a shell, with the program's working directory, environment and standard
// streams, and waits for it on the calling thread; a run past the limit is killed.
RunOutcome run_command(const QStringList &command, std::chrono::milliseconds limit = FLASH_TIME_LIMIT);

// What went wrong in a run that did not succeed, for the user.
QString describe_failed_run(const QStringList &command, const RunOutcome &outcome,
                            std::chrono::milliseconds limit = FLASH_TIME_LIMIT);
