// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/x11_client.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <map>

// What the tests of the Windows release share: its files in build-windows/, Linux programs (wine,
// xdotool, unzip) run to their end within a bound, a fresh Wine prefix, the windows on the screen, and
// the program's window driven as a user drives it. The including test defines WINDOW_PROBE, the path of
// window_probe.exe.
namespace release_driver {

inline constexpr int STEP_TIMEOUT_MS = 60000;
// A 32 KiB image takes about 6.5 s under Wine; the bound leaves room for a loaded machine.
inline constexpr int FLASH_TIMEOUT_MS = 120000;

// The titles of the boxes that can end a press of FLASH.
inline const QString OUTCOMES = QStringLiteral("(Success|Flashing Failed|Error|COM Port Busy)");

// The one file of a release folder (build-windows/ unless named) that matches the pattern, or empty text.
inline QString release_file(const QString &pattern,
                            const QString &folder = QStringLiteral(WINDOWS_BUILD_DIR)) {
    const QStringList found = QDir(folder).entryList({pattern}, QDir::Files);
    return found.size() == 1 ? QDir(folder).filePath(found.first()) : QString();
}

// Every file under a folder, by its path relative to it, with its bytes.
inline std::map<QString, QByteArray> tree(const QString &root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files[QDir(root).relativeFilePath(file.fileName())] = file.readAll();
    }
    return files;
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

// window_probe.exe under Wine, with the status that its last line says (see window_probe.c) and its
// output before that line.
inline Finished probe(const QStringList &arguments, const QProcessEnvironment &environment) {
    Finished probed =
        run(QStringLiteral("wine"), QStringList{QStringLiteral(WINDOW_PROBE)} + arguments, environment);
    static const QRegularExpression said(QStringLiteral("^window_probe: (\\d+)\\r?$"),
                                         QRegularExpression::MultilineOption);
    QRegularExpressionMatch last;
    for (const QRegularExpressionMatch &match : said.globalMatch(probed.output))
        last = match;
    if (last.hasMatch()) {
        probed.exit_code = last.captured(1).toInt();
        probed.output = probed.output.left(last.capturedStart()).trimmed();
    }
    return probed;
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

// The titles of the windows on the screen, for a failure's message.
inline QString screen(const QProcessEnvironment &environment) {
    QStringList titles;
    for (const QString &window : visible_windows(QStringLiteral(".*")))
        titles.append(QLatin1Char('"') +
                      xdotool({QStringLiteral("getwindowname"), window}, environment).output +
                      QLatin1Char('"'));
    return QStringLiteral("visible windows: [%1]").arg(titles.join(QStringLiteral(", ")));
}

// Starts the installed program from the working folder, as a user's shortcut there would, and waits
// for its window. Returns what went wrong, or empty text.
inline QString start_installed_program(QProcess &program, const QString &install_dir,
                                       const QString &working_folder,
                                       const QProcessEnvironment &environment) {
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(working_folder);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral("wine"), {install_dir + QStringLiteral("\\tavrelle.exe")});
    if (!program.waitForStarted())
        return program.errorString();
    if (!QTest::qWaitFor([] { return !visible_window(QStringLiteral("Tavrelle")).isEmpty(); },
                         STEP_TIMEOUT_MS))
        return QStringLiteral("no Tavrelle window; the program's output: ") +
               QString::fromUtf8(program.readAll());
    return {};
}

// In the program's window, which has the keyboard: selects the port and the library's folder by typing
// their names, which selects them only when they are listed, and presses FLASH. Focus starts on the
// port list; then Refresh COM, the folder list, the image list, Reload Firmware, Browse HEX Manually
// and FLASH. A folder's name holds no space, which would open the combo box's list. Returns what went
// wrong, or empty text.
inline QString flash_sample(const QString &window, const QString &port, const QString &folder,
                            const QProcessEnvironment &environment) {
    const QList<QStringList> steps = {
        {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window},
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), port},
        {QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("Tab")},
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), folder},
        {QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
         QStringLiteral("Tab"), QStringLiteral("space")}};
    for (const QStringList &step : steps) {
        const Finished done = xdotool(step, environment);
        if (done.exit_code != 0)
            return QStringLiteral("xdotool %1: %2").arg(step.join(QLatin1Char(' ')), done.output);
    }
    return {};
}

// Waits for the box that ends a flash, closes it with one click on its only button and returns its
// title. A click goes to the box once its thread runs its message loop, which answering Windows'
// hung-window test shows; a box that then takes no click gives what the screen showed instead.
inline QString flash_outcome(const QProcessEnvironment &environment) {
    QString box;
    if (!QTest::qWaitFor([&] { return !(box = visible_window(OUTCOMES)).isEmpty(); }, FLASH_TIMEOUT_MS))
        return QStringLiteral("(no box within %1 s; %2)")
            .arg(FLASH_TIMEOUT_MS / 1000)
            .arg(screen(environment));
    const QString title = xdotool({QStringLiteral("getwindowname"), box}, environment).output;
    const Finished answered = probe({QStringLiteral("answers"), title}, environment);
    if (answered.exit_code != 0)
        return QStringLiteral("(box \"%1\" does not answer: %2)").arg(title, answered.output);
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), box}, environment).output;
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(geometry);
    if (!size.hasMatch())
        return QStringLiteral("(no geometry for box \"%1\": %2)").arg(title, geometry);
    // The button sits at the bottom right.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), box,
             QString::number(size.captured(1).toInt() - 50), QString::number(size.captured(2).toInt() - 22),
             QStringLiteral("click"), QStringLiteral("1")},
            environment);
    if (!QTest::qWaitFor([&] { return !visible_windows(OUTCOMES).contains(box); }, STEP_TIMEOUT_MS))
        return QStringLiteral("(box \"%1\" took no click; %2)").arg(title, screen(environment));
    return title;
}

} // namespace release_driver
