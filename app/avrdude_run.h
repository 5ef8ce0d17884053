// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class AvrdudeConsole;

#include <chrono>
#include <functional>

// avrdude is known to hang on a port that is not a board; a full 256 KiB image written and verified
// at 115200 baud takes about 90 s, so a run still going after this long will not finish.
inline constexpr std::chrono::milliseconds FLASH_TIME_LIMIT = std::chrono::minutes(5);
// avrdude 7.1 does not end by itself when its port hangs up (a cable pulled, an adapter that resets):
// it keeps reading the dead port at full speed. A run still going this long after its port left the
// listing is stopped.
inline constexpr std::chrono::milliseconds PORT_GONE_GRACE = std::chrono::seconds(5);
// A killed child stuck in a serial driver (uninterruptible on Linux; on Windows TerminateProcess
// waits for pending I/O on some USB-serial drivers) ends only when the driver lets it go; the window
// waits no longer than this for it.
inline constexpr std::chrono::milliseconds KILL_WAIT = std::chrono::seconds(5);
// A listing of the ports costs a few milliseconds, nothing next to a flash.
inline constexpr std::chrono::milliseconds PORT_POLL_INTERVAL = std::chrono::seconds(1);

struct RunLimits {
    std::chrono::milliseconds time_limit = FLASH_TIME_LIMIT;
    std::chrono::milliseconds grace = PORT_GONE_GRACE;
    std::chrono::milliseconds kill_wait = KILL_WAIT;
    std::chrono::milliseconds poll_interval = PORT_POLL_INTERVAL;
};

// avrdude's argument vector for writing an Intel HEX image through the board's serial bootloader;
// the first entry is the program.
QStringList avrdude_command(const QString &avrdude_exe, const QString &avrdude_conf, const QString &port,
                            const QString &image_path);

struct RunOutcome {
    enum class Kind { Exited, Crashed, FailedToStart, TimedOut, PortVanished };
    Kind kind = Kind::Exited;
    int exit_status = 0;
    // For a failed start, why the launcher could not start the program.
    QString start_error;
    // For a stopped run whose process had not ended within the kill wait: its process id, else 0.
    qint64 still_present_pid = 0;

    bool succeeded() const { return kind == Kind::Exited && exit_status == 0; }
};

// Runs the command without a shell, with the program's working directory, environment and standard
// streams (or, where one is given, the console's), and returns once it has ended; a run past the time
// limit is killed. The calling thread serves its events meanwhile. While the command runs,
// port_present is asked about once per poll interval whether the board's port is still listed; when
// it was listed at the start and has been missing for the grace, the run is killed. After a kill the
// wait is bounded too.
RunOutcome run_command(const QStringList &command, const std::function<bool()> &port_present = {},
                       const RunLimits &limits = {}, const AvrdudeConsole *console = nullptr);

// What went wrong in a run that did not succeed, for the user.
QString describe_failed_run(const QStringList &command, const RunOutcome &outcome,
                            const RunLimits &limits = {});
