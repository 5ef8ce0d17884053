// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/x11_client.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// What the tests of the Windows release share: its files in build-windows/, Linux programs (wine,
// xdotool, unzip) run to their end within a bound, a fresh Wine prefix and the windows on the screen.
namespace release_driver {

inline constexpr int STEP_TIMEOUT_MS = 60000;

// The titles of the boxes that can end a press of FLASH.
inline const QString OUTCOMES = QStringLiteral("(Success|Flashing Failed|Error|COM Port Busy)");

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

inline QString find_wineserver() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
    return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("wineserver"),
                                                            {QStringLiteral("/usr/lib/wine")})
                           : found;
}

// Makes a new Wine prefix and sets the environment to run programs in it. Returns what went wrong, or
// empty text.
inline QString make_prefix(const QString &prefix, QProcessEnvironment &environment) {
    environment.insert(QStringLiteral("WINEPREFIX"), prefix);
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // Wine decodes its command line and file names in the locale's character set.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // No Mono or Gecko installer dialogs and no menu entries in the user's desktop.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"),
                       QStringLiteral("mscoree,mshtml,winemenubuilder.exe=d"));
    const Finished boot = run(QStringLiteral("wine"), {QStringLiteral("wineboot"), QStringLiteral("--init")},
                              environment, 2 * STEP_TIMEOUT_MS);
    if (boot.exit_code != 0)
        return boot.output;
    // A fresh prefix has no proper default font, and line edits draw their text out of view.
    const QString fonts = prefix + QStringLiteral("/drive_c/windows/Fonts/");
    const QString wine_fonts = QStringLiteral("/usr/share/wine/fonts/");
    if (!QDir().mkpath(fonts))
        return QStringLiteral("cannot make ") + fonts;
    for (const QString &font : QDir(wine_fonts).entryList({QStringLiteral("tahoma*.ttf")})) {
        if (!QFile::copy(wine_fonts + font, fonts + font))
            return QStringLiteral("cannot copy ") + font;
    }
    return {};
}

inline Finished xdotool(const QStringList &arguments, const QProcessEnvironment &environment) {
    return run(QStringLiteral("xdotool"), arguments, environment);
}

// The ids of the viewable windows whose title matches the pattern in full, on the test's X server.
inline QStringList visible_windows(const QString &title_pattern) {
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(title_pattern));
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (const int error = xcb_connection_has_error(x))
        qFatal("cannot reach the X server on %s: xcb error %d", qgetenv("DISPLAY").constData(), error);
    QStringList ids;
    for (const xcb_window_t window : x11::visible_windows(x, [&](const std::string &name) {
             return pattern.match(QString::fromStdString(name)).hasMatch();
         }))
        ids.append(QString::number(window));
    xcb_disconnect(x);
    return ids;
}

// The first of them, or an empty string.
inline QString visible_window(const QString &title_pattern) {
    return visible_windows(title_pattern).value(0);
}

} // namespace release_driver
