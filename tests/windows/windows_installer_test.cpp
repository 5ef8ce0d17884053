// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows installer's two scopes under Wine in a fresh prefix. Switches that it does not take install
// nothing. A copy made by the installer of the releases before the two scopes is replaced in place and
// removed. "Only for me" (/S /CurrentUser): a copy in the user's own folder of programs, with the user's
// Start-menu shortcut and a registration under HKCU that says whose it is, that flashes a simulated
// board; /D= in each form that shells and tools give it is taken for a new copy or refused; a newer
// installer upgrades it, silently and through its pages, which keep it in its folder, an older one asks
// before it downgrades it, and a DLL of it held open by another program leaves it whole. Beside it,
// "Anyone who uses this computer" as an administrator deploys it (/S /AllUsers): installed into Program
// Files, with its shortcut and its registration in "Installed apps", flashing a second board;
// installing again replaces the registration. Someone who is no administrator (a token whose
// Administrators group only denies) cannot install or remove the copy for everyone, and /S alone
// installs for them. A copy with Tavrelle or its avrdude running is not overwritten; an interactive
// install's desktop shortcut survives a silent reinstall. Each copy's uninstaller, however it is run,
// removes its own copy and nothing of the other, refuses the other copy's switch, and tells by its exit
// code whether it removed it. Command lines run as one raw line of a batch file and through
// CreateProcess; the window is driven with real key presses through the X server (xdotool), and the
// installer's pages with clicks on their controls. Each case starts from the copies that it names
// (start_from), so that a fault fails where it is.
#include "board_sim.h"
#include "release_driver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstdio>
#include <map>
#include <memory>

namespace {

using release_driver::Finished;
using release_driver::flash_outcome;
using release_driver::OUTCOMES;
using release_driver::run;
using release_driver::STEP_TIMEOUT_MS;
using release_driver::tree;
using release_driver::visible_window;
constexpr int INSTALL_TIMEOUT_MS = 180000;

const QString BOARD_PORT = QStringLiteral("COM7");
// Where Wine's own default mapping of the machine's first serial device is replaced.
const QString USER_BOARD_PORT = QStringLiteral("COM1");
// A fresh pseudo-terminal at each open, with nothing behind it: avrdude opens it and waits there.
const QString IDLE_PORT = QStringLiteral("COM3");
const QString INSTALL_DIR = QStringLiteral("C:\\Program Files\\Tavrelle");
const QString UNINSTALL_PATH = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString UNINSTALL_KEY = QStringLiteral("HKLM\\") + UNINSTALL_PATH;
const QString USER_UNINSTALL_KEY = QStringLiteral("HKCU\\") + UNINSTALL_PATH;
const QString MACHINE_REGISTRATION =
    QStringLiteral("HKEY_LOCAL_MACHINE\\") + UNINSTALL_PATH + QStringLiteral("\\Tavrelle");
const QString USER_REGISTRATION =
    QStringLiteral("HKEY_CURRENT_USER\\") + UNINSTALL_PATH + QStringLiteral("\\Tavrelle");
const QString USER_COPY_NAME = QStringLiteral("Tavrelle (only for me)");
const QString SETUP = QStringLiteral("Tavrelle Setup");
const QString UNINSTALL = QStringLiteral("Tavrelle Uninstall");
// The exit codes as a Linux parent gets them from Wine: the low eight bits (Windows itself passes all
// 32). ERROR_SHARING_VIOLATION, ERROR_INVALID_PARAMETER, ERROR_ELEVATION_REQUIRED.
constexpr int PROGRAM_RUNNING = 32;
constexpr int INVALID_SWITCHES = 87;
constexpr int NEEDS_AN_ADMINISTRATOR = 740 & 0xff;

QString the_installer() {
    return release_driver::release_file(QStringLiteral("*-setup.exe"));
}

QString the_zip() {
    return release_driver::release_file(QStringLiteral("*.zip"));
}

// A Linux file by the path under which Windows programs find it in Wine (drive Z: is the root).
QString z_path(QString linux_path) {
    return QStringLiteral("Z:") + linux_path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QStringList names(const std::map<QString, QByteArray> &files) {
    QStringList list;
    for (const auto &[name, bytes] : files)
        list.append(name);
    return list;
}

// The time in a PE file's header (TimeDateStamp), which binutils sets to SOURCE_DATE_EPOCH, or -1.
qint64 pe_time(const QByteArray &file) {
    const auto number = [&](qsizetype at) {
        return at + 4 <= file.size() ? qFromLittleEndian<quint32>(file.constData() + at) : quint32(0);
    };
    const qsizetype header = number(0x3c);
    return header > 0 && file.mid(header, 4) == QByteArray("PE\0\0", 4) ? qint64(number(header + 8)) : -1;
}

// The version with its last number one higher, or one lower (not below 0).
QString version_beside(const QString &version, int step) {
    QStringList numbers = version.split(QLatin1Char('.'));
    numbers.last() = QString::number(qMax(0, numbers.last().toInt() + step));
    return numbers.join(QLatin1Char('.'));
}

// One scope's installed copy, by where a user and Windows find it.
struct Copy {
    QString scope;
    QString dir;
    QString key;
    QString registration;
    QString start_menu_shortcut;
    QString desktop_shortcut;
};

// Everything of a copy that a user or a program can see: its files, its shortcuts and its registration.
struct CopyState {
    std::map<QString, QByteArray> files;
    std::map<QString, QByteArray> shortcuts;
    std::map<QString, QString> registration;
    bool operator==(const CopyState &) const = default;
};

} // namespace

class WindowsInstallerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void switches_that_it_does_not_take_install_nothing_data();
    void switches_that_it_does_not_take_install_nothing();
    void a_switch_that_it_does_not_take_shows_the_switches();
    void earlier_installers_copy_is_replaced_in_place_and_then_removed();
    void per_user_install_puts_the_program_into_the_users_programs();
    void registration_for_this_user_data();
    void registration_for_this_user();
    void registration_for_this_user_counts_its_size_and_names_its_uninstaller();
    void per_user_copy_flashes_from_an_unrelated_folder();
    void no_administrator_cannot_install_for_everyone_and_nothing_changes();
    void silent_upgrade_and_downgrade_replace_the_per_user_copy_data();
    void silent_upgrade_and_downgrade_replace_the_per_user_copy();
    void interactive_upgrade_preselects_the_per_user_copy_and_says_so();
    void interactive_downgrade_asks_first();
    void a_folder_given_with_d_is_taken_or_refused_data();
    void a_folder_given_with_d_is_taken_or_refused();
    void an_upgrade_with_a_file_held_open_leaves_the_old_copy_working_data();
    void an_upgrade_with_a_file_held_open_leaves_the_old_copy_working();
    void silent_install_puts_the_program_into_program_files();
    void registration_in_installed_apps_data();
    void registration_in_installed_apps();
    void registration_counts_the_installed_size();
    void one_start_menu_shortcut_and_no_desktop_shortcut();
    void installed_program_flashes_from_an_unrelated_folder();
    void installing_again_leaves_one_installation_and_one_registration();
    void silent_install_by_no_administrator_replaces_that_users_copy();
    void silent_install_over_a_running_copy_ends_non_zero_and_keeps_it_data();
    void silent_install_over_a_running_copy_ends_non_zero_and_keeps_it();
    void interactive_install_over_a_running_copy_asks_to_close_it();
    void silent_reinstall_keeps_the_desktop_shortcut_of_an_interactive_install();
    void both_copies_shortcuts_read_as_their_own_data();
    void both_copies_shortcuts_read_as_their_own();
    void an_uninstaller_refuses_the_other_copys_switch_data();
    void an_uninstaller_refuses_the_other_copys_switch();
    void no_administrator_may_not_remove_the_copy_for_everyone_data();
    void no_administrator_may_not_remove_the_copy_for_everyone();
    void every_way_of_running_an_uninstaller_tells_the_truth_data();
    void every_way_of_running_an_uninstaller_tells_the_truth();
    void registered_uninstallers_leave_nothing_behind();
    void cleanupTestCase();

private:
    Finished wine(const QStringList &arguments, int timeout_ms = STEP_TIMEOUT_MS) {
        return run(QStringLiteral("wine"), arguments, environment, timeout_ms);
    }
    // The program run with a token whose Administrators group only denies, as for a user who is none.
    Finished as_user(const QStringList &arguments) {
        return wine(QStringList{QStringLiteral(AS_USER)} + arguments, INSTALL_TIMEOUT_MS);
    }
    // Waits until every program of the prefix has ended: an NSIS uninstaller started from its folder
    // copies itself to the temporary folder and goes on there after the one started has exited.
    Finished wait_for_wine() {
        return run(wineserver, {QStringLiteral("-w")}, environment, INSTALL_TIMEOUT_MS);
    }
    Finished xdotool(const QStringList &arguments) { return release_driver::xdotool(arguments, environment); }
    QString unix_path(const QString &windows_path) {
        QString path = windows_path;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return dir.filePath(QStringLiteral("wine-prefix/drive_") + path.at(0).toLower() + path.mid(2));
    }
    // The values of a registry key as name -> data, empty when the key is not there.
    std::map<QString, QString> registry_values(const QString &key) {
        std::map<QString, QString> values;
        const Finished query = wine({QStringLiteral("reg"), QStringLiteral("query"), key});
        if (query.exit_code != 0)
            return values;
        static const QRegularExpression line(QStringLiteral("^\\s+(\\S+)\\s+REG_\\w+\\s+(.*?)\\s*$"),
                                             QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch &match : line.globalMatch(query.output))
            values[match.captured(1)] = match.captured(2);
        return values;
    }
    // One value of the copy's registration, or empty text.
    QString registration_value(const Copy &copy, const QString &name) {
        const std::map<QString, QString> values = registry_values(copy.key + QStringLiteral("\\Tavrelle"));
        const auto found = values.find(name);
        return found == values.end() ? QString() : found->second;
    }
    // The keys under both hives' Uninstall whose DisplayName is either copy's.
    QStringList registrations() {
        QStringList found;
        static const QRegularExpression name(
            QStringLiteral("^\\s+DisplayName\\s+REG_SZ\\s+Tavrelle( \\(only for me\\))?\\s*$"));
        for (const QString &uninstall : {UNINSTALL_KEY, USER_UNINSTALL_KEY}) {
            const Finished query =
                wine({QStringLiteral("reg"), QStringLiteral("query"), uninstall, QStringLiteral("/s")});
            QString key;
            for (const QString &line : query.output.split(QLatin1Char('\n'))) {
                if (line.startsWith(QStringLiteral("HKEY_")))
                    key = line.trimmed();
                else if (name.match(line).hasMatch())
                    found.append(key);
            }
        }
        return found;
    }
    // What a user or a later program could find of an installation on drive C: every file and folder
    // but Windows' own (its folder, and the one for a user's programs, made once and kept) and the
    // temporary folders.
    QStringList drive_c() {
        const QString root = dir.filePath(QStringLiteral("wine-prefix/drive_c"));
        QStringList paths;
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(root).relativeFilePath(it.next());
            if (!path.startsWith(QStringLiteral("windows/"), Qt::CaseInsensitive) &&
                !path.contains(QStringLiteral("/Temp"), Qt::CaseInsensitive) && path != users_programs)
                paths.append(path);
        }
        paths.sort();
        return paths;
    }
    // The paths that drive C: holds now and did not then.
    QStringList added_since(const QStringList &then) {
        QStringList added;
        for (const QString &path : drive_c())
            if (!then.contains(path))
                added.append(path);
        return added;
    }
    // The machine's hive as Wine keeps it on disk once its server has ended.
    QByteArray machine_hive() {
        QFile hive(dir.filePath(QStringLiteral("wine-prefix/system.reg")));
        return hive.open(QIODevice::ReadOnly) ? hive.readAll() : QByteArray();
    }
    QString drive_c_path(const QString &windows_path) {
        return QDir(dir.filePath(QStringLiteral("wine-prefix/drive_c")))
            .relativeFilePath(unix_path(windows_path));
    }
    // The copy's files, its shortcuts' bytes (those that are there) and its registration.
    CopyState state(const Copy &copy) {
        CopyState now{
            tree(unix_path(copy.dir)), {}, registry_values(copy.key + QStringLiteral("\\Tavrelle"))};
        for (const QString &shortcut : {copy.start_menu_shortcut, copy.desktop_shortcut}) {
            QFile file(unix_path(shortcut));
            if (file.open(QIODevice::ReadOnly))
                now.shortcuts[shortcut] = file.readAll();
        }
        return now;
    }
    // Whether nothing of the copy is left: no file, shortcut or registration.
    QString gone(const Copy &copy) {
        const CopyState now = state(copy);
        if (QFileInfo::exists(unix_path(copy.dir)))
            return copy.dir + QStringLiteral(" is still there: ") + names(now.files).join(QLatin1Char(' '));
        if (!now.shortcuts.empty())
            return now.shortcuts.begin()->first + QStringLiteral(" is still there");
        if (!now.registration.empty())
            return copy.key + QStringLiteral("\\Tavrelle is still there");
        return {};
    }
    const Copy &copy_of(const QString &scope) const {
        return scope == QStringLiteral("AllUsers") ? machine : user;
    }
    const Copy &other_than(const QString &scope) const {
        return scope == QStringLiteral("AllUsers") ? user : machine;
    }
    // A registered uninstall command, split as the shell splits it.
    QStringList registered(const Copy &copy, const QString &value) {
        const std::map<QString, QString> values = registry_values(copy.key + QStringLiteral("\\Tavrelle"));
        return values.count(value) == 1 ? QProcess::splitCommand(values.at(value)) : QStringList();
    }
    // Builds an installer from the release's build with CPack, with another version and, where given,
    // another template; the other returns its path once built, or empty text.
    void start_installer_build(QProcess &cpack, const QProcessEnvironment &build_environment,
                               const QString &version, const QString &template_dir);
    QString built_installer(QProcess &cpack, const QString &version);
    void install(const QStringList &switches, const QString &setup = {});
    void check_installed_tree(const QString &install_dir);
    static void add_registration_rows(const QString &install_dir, const QString &scope,
                                      const QString &display_name);
    void check_registration(const QString &key, const QString &registration);
    void flash_from_an_unrelated_folder(const QString &install_dir, const QString &port, BoardSim &board);
    Finished run_line(const QString &line, bool administrator = true);
    // Starts file_holder.exe on the file (a Windows path) and waits until it holds it.
    void hold_file(QProcess &holder, const QString &file);
    bool intact(const Copy &copy);
    void scrub(const Copy &copy);
    QString start_from(bool with_user_copy, bool with_machine_copy);
    // Installs the copy again through its pages, with a desktop shortcut, which only the pages make.
    void reinstall_with_desktop_shortcut(const Copy &copy);
    // Adds an image of the user's own to the per-user copy's library, and checks that it is still there.
    QString add_own_image();
    // Whether the window with that title (or its box) shows a control whose text holds the text.
    bool shows(const QString &text, const QString &title = SETUP) {
        return release_driver::probe({QStringLiteral("shows"), title, text}, environment).exit_code == 0;
    }
    bool checked(const QString &control, const QString &title = SETUP) {
        return release_driver::probe({QStringLiteral("checked"), title, control}, environment).exit_code == 0;
    }
    // Waits for the page or box that shows the text, and clicks its control of that text. A click that
    // needs no keyboard focus: a key pressed as a page comes may reach the one before it. Returns what
    // went wrong, or empty text.
    QString click_on_page(const QString &shown, const QString &control, const QString &title = SETUP) {
        if (!QTest::qWaitFor([&] { return shows(shown, title); }, INSTALL_TIMEOUT_MS))
            return QStringLiteral("no page shows \"%1\"; %2").arg(shown, release_driver::screen(environment));
        const Finished clicked =
            release_driver::probe({QStringLiteral("click"), title, control}, environment);
        if (clicked.exit_code != 0)
            return QStringLiteral("no \"%1\" to click beside \"%2\": %3").arg(control, shown, clicked.output);
        return {};
    }
    // Clicks through the pages: each the text that shows the page, and its control to click.
    QString click_through(const QList<std::pair<QString, QString>> &pages, const QString &title = SETUP) {
        for (const auto &[shown, control] : pages) {
            const QString failed = click_on_page(shown, control, title);
            if (!failed.isEmpty())
                return failed;
        }
        return {};
    }
    // Starts an installer without switches, for its pages to be clicked through.
    void start_setup(QProcess &setup, const QString &program) {
        setup.setProcessEnvironment(environment);
        setup.setProcessChannelMode(QProcess::MergedChannels);
        setup.start(QStringLiteral("wine"), {program});
        QVERIFY2(setup.waitForStarted(), qPrintable(setup.errorString()));
    }
    // A process may have ended, and QProcess have seen it, while a wait for a page ran the event loop.
    static bool ended(QProcess &process) {
        return process.state() == QProcess::NotRunning || process.waitForFinished(INSTALL_TIMEOUT_MS);
    }
    void finish_setup(QProcess &setup) {
        QVERIFY2(ended(setup), "the installer did not end");
        QCOMPARE(setup.exitCode(), 0);
        QCOMPARE(wait_for_wine().exit_code, 0);
    }
    // Starts the copy's tavrelle.exe and waits for its window.
    void start_program(QProcess &program, const QString &install_dir);
    // Starts the copy's avrdude.exe on a port with nothing behind it, where it waits, and waits until it
    // has opened the port.
    void start_avrdude(QProcess &avrdude, const QString &install_dir);

    QTemporaryDir dir;
    QString wineserver;
    QString installer;
    QString newer_installer;
    QString earlier_installer;
    QString newer_version;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::map<QString, QByteArray> shipped;
    std::unique_ptr<BoardSim> board;
    std::unique_ptr<BoardSim> user_board;
    QStringList drive_c_before;
    QString elsewhere;
    QString user_install_dir;
    QString user_start_menu;
    QString users_programs;
    Copy machine;
    Copy user;
};

void WindowsInstallerTest::start_installer_build(QProcess &cpack,
                                                 const QProcessEnvironment &build_environment,
                                                 const QString &version, const QString &template_dir) {
    QStringList arguments{QStringLiteral("--config"), QStringLiteral(WINDOWS_WORK_DIR "/CPackConfig.cmake"),
                          QStringLiteral("-G"),       QStringLiteral("NSIS"),
                          QStringLiteral("-B"),       dir.filePath(QStringLiteral("installer-") + version)};
    for (const QString &definition :
         {QStringLiteral("CPACK_PACKAGE_VERSION=") + version,
          QStringLiteral("CPACK_PACKAGE_FILE_NAME=tavrelle-%1-win64").arg(version),
          QStringLiteral("CPACK_TAVRELLE_VERSION_QUAD=%1.0").arg(version)})
        arguments << QStringLiteral("-D") << definition;
    if (!template_dir.isEmpty())
        arguments << QStringLiteral("-D") << QStringLiteral("CPACK_MODULE_PATH=") + template_dir;
    cpack.setProcessEnvironment(build_environment);
    cpack.setWorkingDirectory(QStringLiteral(WINDOWS_WORK_DIR));
    cpack.setProcessChannelMode(QProcess::MergedChannels);
    cpack.start(QStringLiteral(CPACK), arguments);
}

QString WindowsInstallerTest::built_installer(QProcess &cpack, const QString &version) {
    const QString out = dir.filePath(QStringLiteral("installer-") + version);
    const bool finished = cpack.waitForFinished(INSTALL_TIMEOUT_MS) &&
                          cpack.exitStatus() == QProcess::NormalExit && cpack.exitCode() == 0;
    const QStringList found = QDir(out).entryList({QStringLiteral("*-setup.exe")}, QDir::Files);
    if (!finished || found.size() != 1) {
        qWarning("%s", cpack.readAll().constData());
        return {};
    }
    return out + QLatin1Char('/') + found.first();
}

void WindowsInstallerTest::initTestCase() {
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    installer = the_installer();
    wineserver = release_driver::find_wineserver();
    QVERIFY2(!wineserver.isEmpty(), "no wineserver");

    // What the installation must hold: the ZIP's folder, file for file.
    const QString unpacked = dir.filePath(QStringLiteral("zip"));
    const Finished unzip =
        run(QStringLiteral("unzip"), {QStringLiteral("-q"), the_zip(), QStringLiteral("-d"), unpacked},
            environment);
    QVERIFY2(unzip.exit_code == 0, qPrintable(unzip.output));
    const QStringList folders = QDir(unpacked).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    shipped = tree(unpacked + QLatin1Char('/') + folders.first());
    QVERIFY(shipped.count(QStringLiteral("tavrelle.exe")) == 1);
    // The other installers stage the same files as the release's when CPack strips them with its time.
    const qint64 release_time = pe_time(shipped[QStringLiteral("Qt6Core.dll")]);
    QVERIFY(release_time > 0);
    QProcessEnvironment build_environment = environment;
    build_environment.insert(QStringLiteral("SOURCE_DATE_EPOCH"), QString::number(release_time));
    // A newer release for the upgrades, and the release before the two scopes, as its installer was.
    newer_version = version_beside(QStringLiteral(TAVRELLE_VERSION), 1);
    const QString earlier_version = version_beside(QStringLiteral(TAVRELLE_VERSION), -1);
    QProcess newer_build;
    QProcess earlier_build;
    start_installer_build(newer_build, build_environment, newer_version, {});
    start_installer_build(earlier_build, build_environment, earlier_version,
                          QStringLiteral(EARLIER_INSTALLER));
    newer_installer = built_installer(newer_build, newer_version);
    earlier_installer = built_installer(earlier_build, earlier_version);
    QVERIFY(!newer_installer.isEmpty() && !earlier_installer.isEmpty());

    elsewhere = dir.filePath(QStringLiteral("somewhere else"));
    QVERIFY(QDir().mkpath(elsewhere));

    const QString prefix_made =
        release_driver::make_prefix(dir.filePath(QStringLiteral("wine-prefix")), environment);
    QVERIFY2(prefix_made.isEmpty(), qPrintable(prefix_made));
    const Finished local =
        wine({QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("echo %LOCALAPPDATA%")});
    QVERIFY2(local.exit_code == 0 && local.output.startsWith(QStringLiteral("C:\\")),
             qPrintable(local.output));
    user_install_dir = local.output + QStringLiteral("\\Programs\\Tavrelle");
    users_programs = drive_c_path(local.output + QStringLiteral("\\Programs"));
    const Finished roaming =
        wine({QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("echo %APPDATA%")});
    QVERIFY2(roaming.exit_code == 0 && roaming.output.startsWith(QStringLiteral("C:\\")),
             qPrintable(roaming.output));
    user_start_menu = roaming.output + QStringLiteral("\\Microsoft\\Windows\\Start Menu\\Programs");
    const Finished profile =
        wine({QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("echo %USERPROFILE%")});
    QVERIFY2(profile.exit_code == 0 && profile.output.startsWith(QStringLiteral("C:\\")),
             qPrintable(profile.output));
    // Wine links the user's desktop to the Linux home folder; the test's shortcuts stay in its prefix.
    const QString user_desktop = profile.output + QStringLiteral("\\Desktop");
    QVERIFY(QFileInfo(unix_path(user_desktop)).isSymLink() ? QFile::remove(unix_path(user_desktop)) : true);
    QVERIFY(QDir().mkpath(unix_path(user_desktop)));
    machine = {QStringLiteral("AllUsers"),
               INSTALL_DIR,
               UNINSTALL_KEY,
               MACHINE_REGISTRATION,
               QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Tavrelle.lnk"),
               QStringLiteral("C:\\users\\Public\\Desktop\\Tavrelle.lnk")};
    user = {QStringLiteral("CurrentUser"),
            user_install_dir,
            USER_UNINSTALL_KEY,
            USER_REGISTRATION,
            user_start_menu + QLatin1Char('\\') + USER_COPY_NAME + QStringLiteral(".lnk"),
            user_desktop + QLatin1Char('\\') + USER_COPY_NAME + QStringLiteral(".lnk")};

    board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    user_board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    QVERIFY2(board->start(), qPrintable(board->error()));
    QVERIFY2(user_board->start(), qPrintable(user_board->error()));
    for (const auto &[port, device] :
         {std::pair{BOARD_PORT, board->port()}, std::pair{USER_BOARD_PORT, user_board->port()},
          std::pair{IDLE_PORT, QStringLiteral("/dev/ptmx")}}) {
        const Finished mapped =
            wine({QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKLM\\Software\\Wine\\Ports"),
                  QStringLiteral("/v"), port, QStringLiteral("/d"), device, QStringLiteral("/f")});
        QVERIFY2(mapped.exit_code == 0, qPrintable(mapped.output));
    }
    // Wine reads the port mapping when its server starts.
    QCOMPARE(run(wineserver, {QStringLiteral("-k")}, environment).exit_code, 0);
    QCOMPARE(wait_for_wine().exit_code, 0);
    drive_c_before = drive_c();
    QVERIFY(!machine_hive().isEmpty());
}

// The command as one raw line of a batch file run by cmd /c, as a deployment script runs it; its
// %ERRORLEVEL%, the whole exit code, is the result's. Without an administrator's rights, through
// as_user.exe, which passes its command line on as it is.
Finished WindowsInstallerTest::run_line(const QString &line, bool administrator) {
    QString command = line;
    if (!administrator)
        command.prepend(QLatin1Char('"') + z_path(QStringLiteral(AS_USER)) + QStringLiteral("\" "));
    QFile batch(unix_path(QStringLiteral("C:\\run-line.bat")));
    if (!batch.open(QIODevice::WriteOnly))
        return {-1, batch.errorString()};
    batch.write((QLatin1Char('@') + command + QStringLiteral("\r\n@echo EXIT=%ERRORLEVEL%\r\n")).toUtf8());
    batch.close();
    Finished done = wine({QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("C:\\run-line.bat")},
                         INSTALL_TIMEOUT_MS);
    batch.remove();
    static const QRegularExpression level(QStringLiteral("EXIT=(\\d+)"));
    const QRegularExpressionMatch match = level.match(done.output);
    done.exit_code = match.hasMatch() ? match.captured(1).toInt() : -1;
    return done;
}

void WindowsInstallerTest::hold_file(QProcess &holder, const QString &file) {
    holder.setProcessEnvironment(environment);
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(QStringLiteral("wine"), {QStringLiteral(FILE_HOLDER), file});
    QVERIFY2(holder.waitForStarted(), qPrintable(holder.errorString()));
    QByteArray output;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     output += holder.readAll();
                     return output.contains("held") || holder.state() == QProcess::NotRunning;
                 },
                 STEP_TIMEOUT_MS) &&
                 output.contains("held"),
             output.constData());
}

// Whether the copy is this release's as its installer leaves it: registered with this version, its
// folder the ZIP's files and Uninstall.exe, byte for byte.
bool WindowsInstallerTest::intact(const Copy &copy) {
    const std::map<QString, QString> values = registry_values(copy.key + QStringLiteral("\\Tavrelle"));
    std::map<QString, QByteArray> installed = tree(unix_path(copy.dir));
    return values.count(QStringLiteral("DisplayVersion")) == 1 &&
           values.at(QStringLiteral("DisplayVersion")) == QStringLiteral(TAVRELLE_VERSION) &&
           installed.erase(QStringLiteral("Uninstall.exe")) == 1 && installed == shipped;
}

// Removes what is left of a copy by hand: its folder, shortcuts and registration.
void WindowsInstallerTest::scrub(const Copy &copy) {
    QDir(unix_path(copy.dir)).removeRecursively();
    for (const QString &shortcut : {copy.start_menu_shortcut, copy.desktop_shortcut})
        QFile::remove(unix_path(shortcut));
    wine({QStringLiteral("reg"), QStringLiteral("delete"), copy.key + QStringLiteral("\\Tavrelle"),
          QStringLiteral("/f")});
}

// Each case starts from the copies that it names, this release's and whole, and from no other: what
// a case before it left is put right here, by the installer and the uninstaller where they can and by
// hand where they cannot, so that a fault fails the case that shows it and not the cases after it.
// Returns what could not be made so, or empty text.
QString WindowsInstallerTest::start_from(bool with_user_copy, bool with_machine_copy) {
    // A program that a failed case left running (an uninstaller that went on in the background, a box
    // that nobody answers) ends first.
    if (wait_for_wine().exit_code != 0) {
        run(wineserver, {QStringLiteral("-k")}, environment);
        wait_for_wine();
    }
    for (const auto &[copy, wanted] :
         {std::pair{&user, with_user_copy}, std::pair{&machine, with_machine_copy}}) {
        const QString quiet = registration_value(*copy, QStringLiteral("QuietUninstallString"));
        if (wanted && intact(*copy))
            continue;
        if (!wanted && quiet.isEmpty() && !QFileInfo::exists(unix_path(copy->dir)))
            continue;
        if (!quiet.isEmpty())
            run_line(quiet);
        wait_for_wine();
        scrub(*copy);
        if (wanted) {
            const Finished installed =
                wine({installer, QStringLiteral("/S"), QLatin1Char('/') + copy->scope}, INSTALL_TIMEOUT_MS);
            wait_for_wine();
            if (installed.exit_code != 0 || !intact(*copy))
                return QStringLiteral("the starting state: %1 cannot be installed (exit code %2)")
                    .arg(copy->dir)
                    .arg(installed.exit_code);
        }
    }
    return {};
}

void WindowsInstallerTest::install(const QStringList &switches, const QString &setup) {
    const Finished installed =
        wine(QStringList{setup.isEmpty() ? installer : setup} + switches, INSTALL_TIMEOUT_MS);
    QVERIFY2(installed.exit_code == 0, qPrintable(installed.output));
    QCOMPARE(wait_for_wine().exit_code, 0);
}

void WindowsInstallerTest::check_installed_tree(const QString &install_dir) {
    std::map<QString, QByteArray> installed = tree(unix_path(install_dir));
    QVERIFY2(installed.erase(QStringLiteral("Uninstall.exe")) == 1,
             qPrintable(QStringLiteral("no Uninstall.exe in ") + install_dir));
    QCOMPARE(names(installed), names(shipped));
    for (const auto &[name, bytes] : shipped)
        QVERIFY2(installed[name] == bytes, qPrintable(name + QStringLiteral(" differs from the ZIP's")));
}

// NSIS takes /S only in capitals; Windows' switches, and the installer's, in any case. Each row would
// otherwise install a copy, or, without /S, wait on a page.
void WindowsInstallerTest::switches_that_it_does_not_take_install_nothing_data() {
    QTest::addColumn<QStringList>("switches");
    QTest::newRow("misspelt scope") << QStringList{QStringLiteral("/S"), QStringLiteral("/CurentUser")};
    QTest::newRow("unknown") << QStringList{QStringLiteral("/S"), QStringLiteral("/Bogus")};
    QTest::newRow("both scopes") << QStringList{QStringLiteral("/S"), QStringLiteral("/AllUsers"),
                                                QStringLiteral("/CurrentUser")};
    QTest::newRow("a scope twice, in two cases")
        << QStringList{QStringLiteral("/s"), QStringLiteral("/CurrentUser"), QStringLiteral("/currentuser")};
    QTest::newRow("/S twice") << QStringList{QStringLiteral("/S"), QStringLiteral("/S"),
                                             QStringLiteral("/CurrentUser")};
    QTest::newRow("a word") << QStringList{QStringLiteral("/S"), QStringLiteral("/CurrentUser"),
                                           QStringLiteral("now")};
    QTest::newRow("lower case /s, unknown")
        << QStringList{QStringLiteral("/s"), QStringLiteral("/allusers"), QStringLiteral("-x")};
}

void WindowsInstallerTest::switches_that_it_does_not_take_install_nothing() {
    const QString started = start_from(false, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QFETCH(QStringList, switches);
    const Finished refused = wine(QStringList{installer} + switches, INSTALL_TIMEOUT_MS);
    QCOMPARE(refused.exit_code, INVALID_SWITCHES);
    QCOMPARE(wait_for_wine().exit_code, 0);
    QCOMPARE(drive_c(), drive_c_before);
    QCOMPARE(registrations(), QStringList());
}

void WindowsInstallerTest::a_switch_that_it_does_not_take_shows_the_switches() {
    const QString started = start_from(false, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QProcess setup;
    setup.setProcessEnvironment(environment);
    setup.setProcessChannelMode(QProcess::MergedChannels);
    setup.start(QStringLiteral("wine"), {installer, QStringLiteral("/CurentUser")});
    QVERIFY2(setup.waitForStarted(), qPrintable(setup.errorString()));
    const QString box = QStringLiteral("does not take \"/CurentUser\"");
    QVERIFY2(QTest::qWaitFor([&] { return shows(box); }, INSTALL_TIMEOUT_MS),
             qPrintable(release_driver::screen(environment)));
    // One switch to a line, without columns that a proportional font would make ragged.
    for (const QString &listed :
         {QStringLiteral("\n/S: silently"), QStringLiteral("\n/AllUsers: for anyone"),
          QStringLiteral("\n/CurrentUser: only for you"), QStringLiteral("\n/D=folder: into that folder"),
          QStringLiteral("Nothing was installed")})
        QVERIFY2(shows(listed), qPrintable(listed));
    QVERIFY2(!shows(QStringLiteral("\t")), "the box lines up its switches with tabs");
    const QString clicked = click_on_page(box, QStringLiteral("OK"));
    QVERIFY2(clicked.isEmpty(), qPrintable(clicked));
    QVERIFY2(ended(setup), "the installer did not end");
    QCOMPARE(setup.exitCode(), INVALID_SWITCHES);
    QCOMPARE(wait_for_wine().exit_code, 0);
    QCOMPARE(drive_c(), drive_c_before);
}

// That installer registered under HKLM alone, with no scope in its uninstall commands: its copy is the
// one for everyone, which /S alone, as an administrator, replaces, and whose uninstaller then removes it.
void WindowsInstallerTest::earlier_installers_copy_is_replaced_in_place_and_then_removed() {
    const QString started = start_from(false, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    install({QStringLiteral("/S")}, earlier_installer);
    QCOMPARE(registrations(), QStringList{MACHINE_REGISTRATION});
    QCOMPARE(registered(machine, QStringLiteral("QuietUninstallString")),
             (QStringList{INSTALL_DIR + QStringLiteral("\\Uninstall.exe"), QStringLiteral("/S")}));

    install({QStringLiteral("/S")});
    check_installed_tree(INSTALL_DIR);
    QCOMPARE(registrations(), QStringList{MACHINE_REGISTRATION});
    const std::map<QString, QString> values = registry_values(UNINSTALL_KEY + QStringLiteral("\\Tavrelle"));
    QCOMPARE(values.at(QStringLiteral("DisplayVersion")), QStringLiteral(TAVRELLE_VERSION));
    QCOMPARE(values.at(QStringLiteral("DisplayName")), QStringLiteral("Tavrelle"));
    QVERIFY(QFile::exists(unix_path(machine.start_menu_shortcut)));

    const QStringList command = registered(machine, QStringLiteral("QuietUninstallString"));
    QVERIFY(!command.isEmpty());
    const Finished removed = wine(command, INSTALL_TIMEOUT_MS);
    QCOMPARE(removed.exit_code, 0);
    QCOMPARE(wait_for_wine().exit_code, 0);
    QCOMPARE(registrations(), QStringList());
    QCOMPARE(drive_c(), drive_c_before);
}

// In lower case: Windows' switches are matched regardless of case.
void WindowsInstallerTest::per_user_install_puts_the_program_into_the_users_programs() {
    const QString started = start_from(false, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    install({QStringLiteral("/s"), QStringLiteral("/currentuser")});
    check_installed_tree(user_install_dir);
    QCOMPARE(registrations(), QStringList{USER_REGISTRATION});
    // The copy's folder and one shortcut in this user's Start menu, nothing in Program Files or for
    // everyone, and nothing of it in the machine's hive.
    const QString copy = drive_c_path(user_install_dir) + QLatin1Char('/');
    QStringList outside;
    for (const QString &path : added_since(drive_c_before))
        if (!path.startsWith(copy) && path + QLatin1Char('/') != copy)
            outside.append(path);
    QCOMPARE(outside, QStringList{drive_c_path(user.start_menu_shortcut)});
    QVERIFY2(!machine_hive().contains("Tavrelle") && !machine_hive().contains("tavrelle"),
             "the machine's hive names Tavrelle");
}

void WindowsInstallerTest::add_registration_rows(const QString &install_dir, const QString &scope,
                                                 const QString &display_name) {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    const QString uninstaller = QLatin1Char('"') + install_dir + QStringLiteral("\\Uninstall.exe\"");
    // Without _?=, which NSIS's uninstallers need to run in place: this one is run where it lies
    // however it is started, and takes /S appended.
    const QString in_place = QStringLiteral(" /") + scope;
    QTest::newRow("name") << "DisplayName" << display_name;
    QTest::newRow("version") << "DisplayVersion" << TAVRELLE_VERSION;
    QTest::newRow("publisher") << "Publisher" << TAVRELLE_VENDOR;
    QTest::newRow("icon") << "DisplayIcon" << install_dir + QStringLiteral("\\tavrelle.exe,0");
    QTest::newRow("location") << "InstallLocation" << install_dir;
    QTest::newRow("uninstaller") << "UninstallString" << uninstaller + in_place;
    QTest::newRow("silent uninstaller")
        << "QuietUninstallString" << uninstaller + QStringLiteral(" /S") + in_place;
}

void WindowsInstallerTest::check_registration(const QString &key, const QString &registration) {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QVERIFY2(registrations().count(registration) == 1, qPrintable(registrations().join(QLatin1Char(' '))));
    const std::map<QString, QString> values = registry_values(key + QStringLiteral("\\Tavrelle"));
    QVERIFY2(values.count(value) == 1, qPrintable(value + QStringLiteral(" is not registered")));
    QCOMPARE(values.at(value), expected);
}

void WindowsInstallerTest::registration_for_this_user_data() {
    add_registration_rows(user_install_dir, QStringLiteral("CurrentUser"), USER_COPY_NAME);
}

void WindowsInstallerTest::registration_for_this_user() {
    const QString started = start_from(true, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    check_registration(USER_UNINSTALL_KEY, USER_REGISTRATION);
}

void WindowsInstallerTest::registration_for_this_user_counts_its_size_and_names_its_uninstaller() {
    const QString started = start_from(true, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const Finished query = wine(
        {QStringLiteral("reg"), QStringLiteral("query"), USER_UNINSTALL_KEY + QStringLiteral("\\Tavrelle")});
    const std::map<QString, QString> values =
        registry_values(USER_UNINSTALL_KEY + QStringLiteral("\\Tavrelle"));
    QVERIFY2(values.count(QStringLiteral("EstimatedSize")) == 1 &&
                 values.count(QStringLiteral("UninstallString")) == 1,
             qPrintable(query.output));
    bool ok = false;
    const qint64 registered_kib = values.at(QStringLiteral("EstimatedSize")).toLongLong(&ok, 0);
    qint64 bytes = 0;
    for (const auto &[name, content] : tree(unix_path(user_install_dir)))
        bytes += content.size();
    // NSIS rounds each file down to whole KiB.
    const qint64 files = static_cast<qint64>(shipped.size()) + 1;
    QVERIFY2(ok && registered_kib <= bytes / 1024 && registered_kib >= bytes / 1024 - files,
             qPrintable(QStringLiteral("EstimatedSize %1 KiB for %2 bytes").arg(registered_kib).arg(bytes)));
    const QStringList command = QProcess::splitCommand(values.at(QStringLiteral("UninstallString")));
    QVERIFY2(!command.isEmpty() && QFile::exists(unix_path(command.first())), qPrintable(command.value(0)));
}

void WindowsInstallerTest::start_program(QProcess &program, const QString &install_dir) {
    const QString started =
        release_driver::start_installed_program(program, install_dir, elsewhere, environment);
    QVERIFY2(started.isEmpty(), qPrintable(started));
}

void WindowsInstallerTest::flash_from_an_unrelated_folder(const QString &install_dir, const QString &port,
                                                          BoardSim &target) {
    QProcess program;
    start_program(program, install_dir);
    const QString flashed = release_driver::flash_sample(visible_window(QStringLiteral("Tavrelle")), port,
                                                         QStringLiteral("Large"), environment);
    QVERIFY2(flashed.isEmpty(), qPrintable(flashed));
    QCOMPARE(flash_outcome(environment), QStringLiteral("Success"));
    program.kill();
    program.waitForFinished();
    QVERIFY2(target.stop(), qPrintable(target.error()));
    QString error;
    const QByteArray expected =
        expected_flash(QStringLiteral(SAMPLES_DIR "/Large/blink_200ms_32k.hex"), &error);
    QVERIFY2(!expected.isEmpty(), qPrintable(error));
    const QString difference = flash_difference(target.flash_dump(), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(wait_for_wine().exit_code, 0);
}

void WindowsInstallerTest::per_user_copy_flashes_from_an_unrelated_folder() {
    const QString started = start_from(true, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    flash_from_an_unrelated_folder(user_install_dir, USER_BOARD_PORT, *user_board);
}

// UserInfo, which the installer asks, reads the token: with its Administrators group denying only, it is
// a user's. No box waits in a silent run, so it ends within the bound.
void WindowsInstallerTest::no_administrator_cannot_install_for_everyone_and_nothing_changes() {
    const QString started = start_from(true, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QStringList with_user_copy = drive_c();
    const Finished refused = as_user({installer, QStringLiteral("/S"), QStringLiteral("/AllUsers")});
    QCOMPARE(refused.exit_code, NEEDS_AN_ADMINISTRATOR);
    QCOMPARE(wait_for_wine().exit_code, 0);
    QCOMPARE(drive_c(), with_user_copy);
    QCOMPARE(registrations(), QStringList{USER_REGISTRATION});
}

QString WindowsInstallerTest::add_own_image() {
    const QString own_image = unix_path(user_install_dir + QStringLiteral("\\firmware\\Mine\\mine.hex"));
    if (!QFile::exists(own_image) &&
        (!QDir().mkpath(QFileInfo(own_image).absolutePath()) ||
         !QFile::copy(QStringLiteral(SAMPLES_DIR "/Blink/blink_250ms.hex"), own_image)))
        return {};
    return own_image;
}

// With only the per-user copy there, an administrator's /S alone goes to it, both to a newer version and
// back to an older one: deployment tools downgrade on purpose.
void WindowsInstallerTest::silent_upgrade_and_downgrade_replace_the_per_user_copy_data() {
    QTest::addColumn<bool>("newer");
    QTest::newRow("upgrade") << true;
    QTest::newRow("downgrade") << false;
}

void WindowsInstallerTest::silent_upgrade_and_downgrade_replace_the_per_user_copy() {
    const QString started = start_from(true, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QFETCH(bool, newer);
    const QString own_image = add_own_image();
    QVERIFY(!own_image.isEmpty());
    if (!newer)
        install({QStringLiteral("/S")}, newer_installer);
    install({QStringLiteral("/S")}, newer ? newer_installer : installer);
    QCOMPARE(registrations(), QStringList{USER_REGISTRATION});
    QCOMPARE(registry_values(user.key + QStringLiteral("\\Tavrelle")).at(QStringLiteral("DisplayVersion")),
             newer ? newer_version : QStringLiteral(TAVRELLE_VERSION));
    QVERIFY2(!QFileInfo::exists(unix_path(INSTALL_DIR)), "a second copy in Program Files");
    QVERIFY2(QFile::exists(own_image), "the user's own image went");
    QVERIFY(QFile::remove(own_image) && QDir().rmdir(QFileInfo(own_image).absolutePath()));
    check_installed_tree(user_install_dir);
}

// An administrator's pages, with only the per-user copy there: "Only for me" is ticked and says what
// becomes of that copy.
void WindowsInstallerTest::interactive_upgrade_preselects_the_per_user_copy_and_says_so() {
    const QString started = start_from(true, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString own_image = add_own_image();
    QVERIFY(!own_image.isEmpty());
    QProcess setup;
    start_setup(setup, newer_installer);
    const QString only_for_me = QStringLiteral("&Only for me");
    const QString upgrade = QStringLiteral("Upgrade Tavrelle %1 in %2 to %3")
                                .arg(QStringLiteral(TAVRELLE_VERSION), user_install_dir, newer_version);
    const QString through =
        click_through({{QStringLiteral("Click Next to continue"), QStringLiteral("&Next >")},
                       {QStringLiteral("I &Agree"), QStringLiteral("I &Agree")}});
    QVERIFY2(through.isEmpty(), qPrintable(through));
    QVERIFY2(QTest::qWaitFor([&] { return shows(upgrade); }, INSTALL_TIMEOUT_MS),
             qPrintable(QStringLiteral("the scope page does not say \"") + upgrade + QLatin1Char('"')));
    QVERIFY(checked(only_for_me));
    QVERIFY(!checked(QStringLiteral("&Anyone who uses this computer")));
    // The folder page shows the copy's folder, and keeps the upgrade there: another folder is refused
    // with a box that says to uninstall first, and the page stays.
    const QString folder_page = QStringLiteral("Destination Folder");
    const QString to_folder_page = click_through({{upgrade, QStringLiteral("&Next >")}});
    QVERIFY2(to_folder_page.isEmpty(), qPrintable(to_folder_page));
    QVERIFY2(QTest::qWaitFor([&] { return shows(folder_page); }, INSTALL_TIMEOUT_MS),
             qPrintable(release_driver::screen(environment)));
    QVERIFY2(shows(user_install_dir), "the folder page does not show the copy's folder");
    const auto set_folder = [&](const QString &from, const QString &to) {
        return release_driver::probe({QStringLiteral("set-text"), SETUP, from, to}, environment).exit_code ==
               0;
    };
    const QString moved = QStringLiteral("C:\\TavMoved");
    QVERIFY(set_folder(user_install_dir, moved));
    const QString refused = click_through({{folder_page, QStringLiteral("&Install")},
                                           {QStringLiteral("uninstall it first"), QStringLiteral("OK")}});
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
    QVERIFY2(QTest::qWaitFor([&] { return !shows(QStringLiteral("uninstall it first")); }, STEP_TIMEOUT_MS),
             "the box stays");
    QVERIFY2(shows(folder_page), "not back on the folder page");
    QVERIFY(set_folder(moved, user_install_dir));
    const QString installed =
        click_through({{folder_page, QStringLiteral("&Install")},
                       {QStringLiteral("Create a desktop shortcut"), QStringLiteral("&Finish")}});
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    finish_setup(setup);
    QCOMPARE(registrations(), QStringList{USER_REGISTRATION});
    QCOMPARE(registry_values(user.key + QStringLiteral("\\Tavrelle")).at(QStringLiteral("DisplayVersion")),
             newer_version);
    QVERIFY2(!QFileInfo::exists(unix_path(INSTALL_DIR)), "a second copy in Program Files");
    QVERIFY2(QFile::exists(own_image), "the user's own image went");
    QVERIFY(QFile::remove(own_image) && QDir().rmdir(QFileInfo(own_image).absolutePath()));
    check_installed_tree(user_install_dir);
}

// "No" keeps the newer copy and the page; "Yes" replaces it.
void WindowsInstallerTest::interactive_downgrade_asks_first() {
    const QString started = start_from(true, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QStringList with_user_copy = drive_c();
    install({QStringLiteral("/S")}, newer_installer);
    QProcess setup;
    start_setup(setup, installer);
    const QString replace = QStringLiteral("Replace Tavrelle %1 in %2 with the older %3")
                                .arg(newer_version, user_install_dir, QStringLiteral(TAVRELLE_VERSION));
    const QString asked = QStringLiteral("newer than this setup's");
    const QString no = click_through({{QStringLiteral("Click Next to continue"), QStringLiteral("&Next >")},
                                      {QStringLiteral("I &Agree"), QStringLiteral("I &Agree")},
                                      {replace, QStringLiteral("&Next >")},
                                      {asked, QStringLiteral("&No")}});
    QVERIFY2(no.isEmpty(), qPrintable(no));
    QVERIFY2(QTest::qWaitFor([&] { return !shows(asked); }, STEP_TIMEOUT_MS), "the box stays");
    QVERIFY2(shows(replace), "not back on the scope page");
    QCOMPARE(registry_values(user.key + QStringLiteral("\\Tavrelle")).at(QStringLiteral("DisplayVersion")),
             newer_version);
    const QString yes =
        click_through({{replace, QStringLiteral("&Next >")},
                       {asked, QStringLiteral("&Yes")},
                       {QStringLiteral("Destination Folder"), QStringLiteral("&Install")},
                       {QStringLiteral("Create a desktop shortcut"), QStringLiteral("&Finish")}});
    QVERIFY2(yes.isEmpty(), qPrintable(yes));
    finish_setup(setup);
    QCOMPARE(registrations(), QStringList{USER_REGISTRATION});
    QCOMPARE(registry_values(user.key + QStringLiteral("\\Tavrelle")).at(QStringLiteral("DisplayVersion")),
             QStringLiteral(TAVRELLE_VERSION));
    check_installed_tree(user_install_dir);
    QCOMPARE(drive_c(), with_user_copy);
}

// /D= as administrators and package managers give it, with the per-user copy there (an image of the
// user's own in its library) and none for everyone: a folder in quotes, or the whole switch in quotes
// as PowerShell and .NET quote an argument that holds a space, or unquoted and last as NSIS has it, is
// where the copy for everyone goes; another switch after it, the other copy's folder, another folder
// than the installed copy's (which would leave the user's images behind), a relative folder and /D=
// twice each install nothing and end with 87.
void WindowsInstallerTest::a_folder_given_with_d_is_taken_or_refused_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("folder");
    const QString quoted = QStringLiteral("C:\\Tav Quoted");
    QTest::newRow("a quoted folder") << "/S /AllUsers /D=\"C:\\Tav Quoted\"" << QStringList() << quoted;
    QTest::newRow("the whole switch quoted, through CreateProcess")
        << QString()
        << QStringList{QStringLiteral("/S"), QStringLiteral("/AllUsers"), QStringLiteral("/D=") + quoted}
        << quoted;
    QTest::newRow("unquoted and last") << "/S /AllUsers /D=C:\\Tav Quoted" << QStringList() << quoted;
    QTest::newRow("followed by a switch") << "/S /D=C:\\TavE /AllUsers" << QStringList() << QString();
    QTest::newRow("the other copy's folder")
        << "/S /AllUsers /D=" + user_install_dir << QStringList() << QString();
    QTest::newRow("another folder than the installed copy's")
        << "/S /CurrentUser /D=C:\\TavMoved" << QStringList() << QString();
    QTest::newRow("a relative folder") << "/S /AllUsers /D=Tavrelle" << QStringList() << QString();
    QTest::newRow("twice") << "/S /AllUsers \"/D=C:\\TavA\" /D=C:\\TavB" << QStringList() << QString();
}

void WindowsInstallerTest::a_folder_given_with_d_is_taken_or_refused() {
    QFETCH(QString, line);
    QFETCH(QStringList, arguments);
    QFETCH(QString, folder);
    const QString started = start_from(true, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString own_image = add_own_image();
    QVERIFY(!own_image.isEmpty());
    const CopyState user_before = state(user);
    const QStringList before = drive_c();
    const Finished done = arguments.isEmpty()
                              ? run_line(QLatin1Char('"') + z_path(installer) + QStringLiteral("\" ") + line)
                              : wine(QStringList{installer} + arguments, INSTALL_TIMEOUT_MS);
    QCOMPARE(wait_for_wine().exit_code, 0);
    QVERIFY(state(user) == user_before);
    if (folder.isEmpty()) {
        QCOMPARE(done.exit_code, INVALID_SWITCHES);
        QCOMPARE(drive_c(), before);
        QCOMPARE(registrations(), QStringList{USER_REGISTRATION});
    } else {
        QVERIFY2(done.exit_code == 0, qPrintable(done.output));
        check_installed_tree(folder);
        QCOMPARE(registration_value(machine, QStringLiteral("InstallLocation")), folder);
        QCOMPARE(run_line(registration_value(machine, QStringLiteral("QuietUninstallString"))).exit_code, 0);
        QCOMPARE(wait_for_wine().exit_code, 0);
        QVERIFY(!QFileInfo::exists(unix_path(folder)));
        QCOMPARE(registrations(), QStringList{USER_REGISTRATION});
    }
    QVERIFY(QFile::remove(own_image) && QDir().rmdir(QFileInfo(own_image).absolutePath()));
}

// Another program (a virus scanner, a backup) holds one of the copy's DLLs open without sharing: the
// newer installer checks every file before it changes any, and refuses with 32, silently, or with a
// box that names the file, whose Cancel ends it with 32. The old copy stays whole, with its
// registration, shortcuts and the user's image, and starts once the file is let go.
void WindowsInstallerTest::an_upgrade_with_a_file_held_open_leaves_the_old_copy_working_data() {
    QTest::addColumn<bool>("silent");
    QTest::newRow("silent") << true;
    QTest::newRow("through its pages") << false;
}

void WindowsInstallerTest::an_upgrade_with_a_file_held_open_leaves_the_old_copy_working() {
    QFETCH(bool, silent);
    const QString started = start_from(true, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString own_image = add_own_image();
    QVERIFY(!own_image.isEmpty());
    const CopyState before = state(user);
    const QString held = user_install_dir + QStringLiteral("\\Qt6Core.dll");
    QProcess holder;
    hold_file(holder, held);
    if (QTest::currentTestFailed())
        return;
    int code = -1;
    if (silent) {
        code =
            wine({newer_installer, QStringLiteral("/S"), QStringLiteral("/CurrentUser")}, INSTALL_TIMEOUT_MS)
                .exit_code;
    } else {
        QProcess setup;
        start_setup(setup, newer_installer);
        const QString only_for_me = QStringLiteral("&Only for me");
        const QString through =
            click_through({{QStringLiteral("Click Next to continue"), QStringLiteral("&Next >")},
                           {QStringLiteral("I &Agree"), QStringLiteral("I &Agree")},
                           {only_for_me, QStringLiteral("&Next >")},
                           {QStringLiteral("Destination Folder"), QStringLiteral("&Install")}});
        QVERIFY2(through.isEmpty(), qPrintable(through));
        // NSIS's own box, which comes once the old copy's files are gone, ends the wait at once.
        const QString box = QStringLiteral("is in use");
        const QString raw_error = QStringLiteral("Error opening file");
        QVERIFY2(QTest::qWaitFor([&] { return shows(box) || shows(raw_error); }, INSTALL_TIMEOUT_MS),
                 qPrintable(QStringLiteral("no box that says the copy is in use; ") +
                            release_driver::screen(environment)));
        QVERIFY2(!shows(raw_error), "the install began over the copy and stopped at the held file");
        QVERIFY2(shows(held), "the box does not name the held file");
        QVERIFY(shows(QStringLiteral("&Retry")));
        const QString cancelled = click_on_page(box, QStringLiteral("Cancel"));
        QVERIFY2(cancelled.isEmpty(), qPrintable(cancelled));
        QVERIFY(ended(setup));
        code = setup.exitCode();
    }
    holder.kill();
    holder.waitForFinished();
    QCOMPARE(wait_for_wine().exit_code, 0);
    QVERIFY2(state(user) == before, "the refused upgrade changed the copy");
    QCOMPARE(code, PROGRAM_RUNNING);
    QProcess program;
    start_program(program, user_install_dir);
    program.kill();
    program.waitForFinished();
    QCOMPARE(wait_for_wine().exit_code, 0);
    QVERIFY(QFile::remove(own_image) && QDir().rmdir(QFileInfo(own_image).absolutePath()));
}

void WindowsInstallerTest::silent_install_puts_the_program_into_program_files() {
    const QString started = start_from(true, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    install({QStringLiteral("/S"), QStringLiteral("/AllUsers")});
    check_installed_tree(INSTALL_DIR);
    // Beside the user's copy, which stays as it was.
    check_installed_tree(user_install_dir);
    QCOMPARE(registrations(), (QStringList{MACHINE_REGISTRATION, USER_REGISTRATION}));
}

void WindowsInstallerTest::registration_in_installed_apps_data() {
    add_registration_rows(INSTALL_DIR, QStringLiteral("AllUsers"), QStringLiteral("Tavrelle"));
}

void WindowsInstallerTest::registration_in_installed_apps() {
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    check_registration(UNINSTALL_KEY, MACHINE_REGISTRATION);
}

void WindowsInstallerTest::registration_counts_the_installed_size() {
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const std::map<QString, QString> values = registry_values(UNINSTALL_KEY + QStringLiteral("\\Tavrelle"));
    QVERIFY(values.count(QStringLiteral("EstimatedSize")) == 1);
    bool ok = false;
    const qint64 registered_kib = values.at(QStringLiteral("EstimatedSize")).toLongLong(&ok, 0);
    QVERIFY(ok);
    qint64 bytes = 0;
    for (const auto &[name, content] : tree(unix_path(INSTALL_DIR)))
        bytes += content.size();
    // NSIS rounds each file down to whole KiB.
    const qint64 files = static_cast<qint64>(shipped.size()) + 1;
    QVERIFY2(registered_kib <= bytes / 1024 && registered_kib >= bytes / 1024 - files,
             qPrintable(QStringLiteral("EstimatedSize %1 KiB for %2 bytes").arg(registered_kib).arg(bytes)));
}

// What a silent install for everyone adds beside the copy for this user alone.
void WindowsInstallerTest::one_start_menu_shortcut_and_no_desktop_shortcut() {
    QString started = start_from(true, false);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QStringList with_user_copy = drive_c();
    started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QFile shortcut(
        unix_path(QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Tavrelle.lnk")));
    QVERIFY2(shortcut.open(QIODevice::ReadOnly), qPrintable(shortcut.fileName()));
    const QByteArray link = shortcut.readAll();
    const QString target = INSTALL_DIR + QStringLiteral("\\tavrelle.exe");
    const QByteArray utf16(reinterpret_cast<const char *>(target.utf16()), target.size() * 2);
    QVERIFY2(link.contains(target.toLatin1()) || link.contains(utf16),
             "the shortcut does not start tavrelle.exe");
    // Nothing else of the program in the Start menu or on any desktop.
    QStringList outside;
    for (const QString &path : added_since(with_user_copy))
        if (!path.startsWith(QStringLiteral("Program Files/Tavrelle")))
            outside.append(path);
    QCOMPARE(outside,
             QStringList{QStringLiteral("ProgramData/Microsoft/Windows/Start Menu/Programs/Tavrelle.lnk")});
}

void WindowsInstallerTest::installed_program_flashes_from_an_unrelated_folder() {
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    flash_from_an_unrelated_folder(INSTALL_DIR, BOARD_PORT, *board);
}

// /S alone, as an administrator: for everyone, as before there were two scopes.
void WindowsInstallerTest::installing_again_leaves_one_installation_and_one_registration() {
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QStringList before = drive_c();
    install({QStringLiteral("/S")});
    check_installed_tree(INSTALL_DIR);
    QCOMPARE(registrations(), (QStringList{MACHINE_REGISTRATION, USER_REGISTRATION}));
    QCOMPARE(drive_c(), before);
}

void WindowsInstallerTest::silent_install_by_no_administrator_replaces_that_users_copy() {
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    // A file of the user's copy changed since: written anew, as the copy is replaced.
    QFile read_me(unix_path(user_install_dir + QStringLiteral("\\README.txt")));
    QVERIFY(read_me.open(QIODevice::WriteOnly));
    read_me.write("changed");
    read_me.close();
    const QString own_image = unix_path(user_install_dir + QStringLiteral("\\firmware\\Mine\\mine.hex"));
    QVERIFY(QDir().mkpath(QFileInfo(own_image).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(SAMPLES_DIR "/Blink/blink_250ms.hex"), own_image));
    const std::map<QString, QByteArray> machine_copy = tree(unix_path(INSTALL_DIR));

    const Finished installed = as_user({installer, QStringLiteral("/S")});
    QVERIFY2(installed.exit_code == 0, qPrintable(installed.output));
    QCOMPARE(wait_for_wine().exit_code, 0);
    // The image the user added stays.
    QVERIFY(QFile::remove(own_image));
    QVERIFY(QDir().rmdir(QFileInfo(own_image).absolutePath()));
    check_installed_tree(user_install_dir);
    QCOMPARE(registrations(), (QStringList{MACHINE_REGISTRATION, USER_REGISTRATION}));
    QVERIFY(tree(unix_path(INSTALL_DIR)) == machine_copy);
}

// Windows keeps a running program's files open for writing; NSIS would stop at the first of them with
// its own Abort/Retry/Ignore box.

void WindowsInstallerTest::start_avrdude(QProcess &avrdude, const QString &install_dir) {
    avrdude.setProcessEnvironment(environment);
    avrdude.setProcessChannelMode(QProcess::MergedChannels);
    avrdude.start(QStringLiteral("wine"),
                  {install_dir + QStringLiteral("\\avrdude\\avrdude.exe"), QStringLiteral("-C"),
                   install_dir + QStringLiteral("\\avrdude\\avrdude.conf"), QStringLiteral("-vv"),
                   QStringLiteral("-c"), QStringLiteral("wiring"), QStringLiteral("-p"),
                   QStringLiteral("m2560"), QStringLiteral("-P"), IDLE_PORT, QStringLiteral("-x"),
                   QStringLiteral("snooze=600000")});
    QVERIFY2(avrdude.waitForStarted(), qPrintable(avrdude.errorString()));
    QByteArray output;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     output += avrdude.readAll();
                     return output.contains("snoozing");
                 },
                 STEP_TIMEOUT_MS),
             output.constData());
}

// Windows keeps a running program's files open for writing; NSIS would stop at the first of them with
// its own Abort/Retry/Ignore box. The avrdude that a flash started may outlive the program.
void WindowsInstallerTest::silent_install_over_a_running_copy_ends_non_zero_and_keeps_it_data() {
    QTest::addColumn<bool>("avrdude");
    QTest::newRow("tavrelle.exe") << false;
    QTest::newRow("avrdude.exe") << true;
}

void WindowsInstallerTest::silent_install_over_a_running_copy_ends_non_zero_and_keeps_it() {
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QFETCH(bool, avrdude);
    const CopyState before = state(user);
    QProcess program;
    if (avrdude)
        start_avrdude(program, user_install_dir);
    else
        start_program(program, user_install_dir);
    const Finished refused =
        wine({installer, QStringLiteral("/S"), QStringLiteral("/CurrentUser")}, INSTALL_TIMEOUT_MS);
    QCOMPARE(refused.exit_code, PROGRAM_RUNNING);
    QVERIFY2(!refused.output.contains(QStringLiteral("Error opening file")), qPrintable(refused.output));
    QCOMPARE(program.state(), QProcess::Running);
    program.kill();
    program.waitForFinished();
    QCOMPARE(wait_for_wine().exit_code, 0);
    QVERIFY(state(user) == before);
    check_installed_tree(user_install_dir);
    QCOMPARE(registrations(), (QStringList{MACHINE_REGISTRATION, USER_REGISTRATION}));
}

// Through the pages; the box that comes instead of NSIS's raw error names the copy, and once the
// program is closed, Retry installs, here with a desktop shortcut of the user's copy.
void WindowsInstallerTest::interactive_install_over_a_running_copy_asks_to_close_it() {
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QProcess program;
    start_program(program, user_install_dir);
    QProcess setup;
    start_setup(setup, installer);
    const QString only_for_me = QStringLiteral("&Only for me");
    const QString through =
        click_through({{QStringLiteral("Click Next to continue"), QStringLiteral("&Next >")},
                       {QStringLiteral("I &Agree"), QStringLiteral("I &Agree")},
                       {only_for_me, only_for_me},
                       {only_for_me, QStringLiteral("&Next >")},
                       {QStringLiteral("Destination Folder"), QStringLiteral("&Install")}});
    QVERIFY2(through.isEmpty(), qPrintable(through));
    const QString asked = QStringLiteral("Close Tavrelle first");
    QVERIFY2(QTest::qWaitFor([&] { return shows(asked); }, INSTALL_TIMEOUT_MS),
             qPrintable(QStringLiteral("no box that asks to close Tavrelle; ") +
                        release_driver::screen(environment)));
    QVERIFY(shows(user_install_dir));
    QVERIFY(!shows(QStringLiteral("Error opening file")));
    program.kill();
    program.waitForFinished();
    const QString shortcut = QStringLiteral("Create a desktop shortcut");
    const QString finished = click_through(
        {{asked, QStringLiteral("&Retry")}, {shortcut, shortcut}, {shortcut, QStringLiteral("&Finish")}});
    QVERIFY2(finished.isEmpty(), qPrintable(finished));
    finish_setup(setup);
    check_installed_tree(user_install_dir);
    QCOMPARE(registrations(), (QStringList{MACHINE_REGISTRATION, USER_REGISTRATION}));
    QVERIFY2(QFile::exists(unix_path(user.desktop_shortcut)),
             qPrintable(added_since(drive_c_before).join(QLatin1Char(' '))));
}

void WindowsInstallerTest::reinstall_with_desktop_shortcut(const Copy &copy) {
    QProcess setup;
    start_setup(setup, installer);
    const QString scope =
        &copy == &machine ? QStringLiteral("&Anyone who uses this computer") : QStringLiteral("&Only for me");
    const QString shortcut = QStringLiteral("Create a desktop shortcut");
    const QString through =
        click_through({{QStringLiteral("Click Next to continue"), QStringLiteral("&Next >")},
                       {QStringLiteral("I &Agree"), QStringLiteral("I &Agree")},
                       {scope, scope},
                       {scope, QStringLiteral("&Next >")},
                       {QStringLiteral("Destination Folder"), QStringLiteral("&Install")},
                       {shortcut, shortcut},
                       {shortcut, QStringLiteral("&Finish")}});
    QVERIFY2(through.isEmpty(), qPrintable(through));
    finish_setup(setup);
    QVERIFY2(QFile::exists(unix_path(copy.desktop_shortcut)),
             qPrintable(added_since(drive_c_before).join(QLatin1Char(' '))));
}

void WindowsInstallerTest::silent_reinstall_keeps_the_desktop_shortcut_of_an_interactive_install() {
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    // An administrator's pages: for everyone, into the installed copy's folder, with a desktop shortcut.
    reinstall_with_desktop_shortcut(machine);
    if (QTest::currentTestFailed())
        return;

    install({QStringLiteral("/S")});
    QVERIFY2(QFile::exists(unix_path(machine.desktop_shortcut)),
             "the silent reinstall removed the desktop shortcut");
    check_installed_tree(INSTALL_DIR);
    QCOMPARE(registrations(), (QStringList{MACHINE_REGISTRATION, USER_REGISTRATION}));
}

// Where a user meets both copies, in the Start menu and on the desktop, each has its name and starts
// its own program; "Installed apps" names them as the registrations' rows above say.
void WindowsInstallerTest::both_copies_shortcuts_read_as_their_own_data() {
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("on_desktop");
    QTest::newRow("Start menu, for everyone") << "AllUsers" << false;
    QTest::newRow("desktop, for everyone") << "AllUsers" << true;
    QTest::newRow("Start menu, only for me") << "CurrentUser" << false;
    QTest::newRow("desktop, only for me") << "CurrentUser" << true;
}

void WindowsInstallerTest::both_copies_shortcuts_read_as_their_own() {
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QFETCH(QString, scope);
    QFETCH(bool, on_desktop);
    const Copy &copy = copy_of(scope);
    const QString shortcut = on_desktop ? copy.desktop_shortcut : copy.start_menu_shortcut;
    if (on_desktop && !QFile::exists(unix_path(shortcut))) {
        reinstall_with_desktop_shortcut(copy);
        if (QTest::currentTestFailed())
            return;
    }
    QFile file(unix_path(shortcut));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(shortcut));
    const QByteArray link = file.readAll();
    const QString target = copy.dir + QStringLiteral("\\tavrelle.exe");
    const QByteArray utf16(reinterpret_cast<const char *>(target.utf16()), target.size() * 2);
    QVERIFY2(link.contains(target.toLatin1()) || link.contains(utf16),
             qPrintable(shortcut + QStringLiteral(" does not start ") + target));
    QCOMPARE(registry_values(UNINSTALL_KEY + QStringLiteral("\\Tavrelle")).at(QStringLiteral("DisplayName")),
             QStringLiteral("Tavrelle"));
    QCOMPARE(
        registry_values(USER_UNINSTALL_KEY + QStringLiteral("\\Tavrelle")).at(QStringLiteral("DisplayName")),
        USER_COPY_NAME);
}

// Started from its folder, and with the _?= that earlier releases registered, it ends with 87 and
// changes nothing of either copy.
void WindowsInstallerTest::an_uninstaller_refuses_the_other_copys_switch_data() {
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("with_folder");
    QTest::newRow("for everyone's with /CurrentUser, with _?=") << "AllUsers" << true;
    QTest::newRow("only for me's with /AllUsers, with _?=") << "CurrentUser" << true;
    QTest::newRow("for everyone's with /CurrentUser, from its folder") << "AllUsers" << false;
    QTest::newRow("only for me's with /AllUsers, from its folder") << "CurrentUser" << false;
}

void WindowsInstallerTest::an_uninstaller_refuses_the_other_copys_switch() {
    QFETCH(QString, scope);
    QFETCH(bool, with_folder);
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const Copy &copy = copy_of(scope);
    const Copy &other = other_than(scope);
    const CopyState own_before = state(copy);
    const CopyState other_before = state(other);
    QStringList command{copy.dir + QStringLiteral("\\Uninstall.exe"), QStringLiteral("/S"),
                        QLatin1Char('/') + other.scope};
    if (with_folder)
        command += QProcess::splitCommand(QStringLiteral("_?=") + copy.dir);
    const Finished refused = wine(command, INSTALL_TIMEOUT_MS);
    QCOMPARE(refused.exit_code, INVALID_SWITCHES);
    QCOMPARE(wait_for_wine().exit_code, 0);
    QVERIFY(state(copy) == own_before);
    QVERIFY(state(other) == other_before);
}

// The rights are the token's: UAC would elevate an administrator; this user has none to elevate to.
void WindowsInstallerTest::no_administrator_may_not_remove_the_copy_for_everyone_data() {
    QTest::addColumn<bool>("silent");
    QTest::newRow("its registered silent command") << true;
    QTest::newRow("started from its folder, with its box") << false;
}

void WindowsInstallerTest::no_administrator_may_not_remove_the_copy_for_everyone() {
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QFETCH(bool, silent);
    const CopyState machine_before = state(machine);
    const CopyState user_before = state(user);
    if (silent) {
        const Finished refused = as_user(registered(machine, QStringLiteral("QuietUninstallString")));
        QCOMPARE(refused.exit_code, NEEDS_AN_ADMINISTRATOR);
    } else {
        QProcess uninstaller;
        uninstaller.setProcessEnvironment(environment);
        uninstaller.setProcessChannelMode(QProcess::MergedChannels);
        uninstaller.start(QStringLiteral("wine"),
                          {QStringLiteral(AS_USER), machine.dir + QStringLiteral("\\Uninstall.exe")});
        QVERIFY2(uninstaller.waitForStarted(), qPrintable(uninstaller.errorString()));
        const QString box = QStringLiteral("An administrator must remove or change it");
        QVERIFY2(QTest::qWaitFor([&] { return shows(box, UNINSTALL); }, INSTALL_TIMEOUT_MS),
                 qPrintable(release_driver::screen(environment)));
        QVERIFY(shows(machine.dir, UNINSTALL));
        QVERIFY2(!shows(QStringLiteral("&Retry"), UNINSTALL), "the box offers Retry");
        QVERIFY2(!shows(QStringLiteral("Close Tavrelle"), UNINSTALL), "the box says Tavrelle runs");
        const QString clicked = click_on_page(box, QStringLiteral("OK"), UNINSTALL);
        QVERIFY2(clicked.isEmpty(), qPrintable(clicked));
        QVERIFY(ended(uninstaller));
    }
    QCOMPARE(wait_for_wine().exit_code, 0);
    QVERIFY(state(machine) == machine_before);
    QVERIFY(state(user) == user_before);
}

// Every way in which "Installed apps", package managers, deployment scripts and people run an
// uninstaller: each registered command as it is, with /S appended, with each of its arguments quoted,
// and Uninstall.exe started from its folder, with /S and with its pages; as an administrator and, for
// the copy that is theirs, as a user who is none; idle, while its program runs and while another
// program holds one of its DLLs open. Each command line is run as one raw line of a batch file (its
// %ERRORLEVEL% is the whole exit code) or through CreateProcess with its arguments quoted where they
// hold a space, as PowerShell, .NET and Python build a command line. Exit code 0 means that the copy's
// files but Uninstall.exe, its shortcuts and its registration are gone as the command returns, and the
// rest soon after; any other code that nothing of it changed. The other copy never changes. Each row
// that removed its copy puts it back as it was, its desktop shortcut included.
void WindowsInstallerTest::every_way_of_running_an_uninstaller_tells_the_truth_data() {
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("batch_line");
    QTest::addColumn<bool>("administrator");
    QTest::addColumn<QString>("in_use");
    QTest::addColumn<int>("exit_code");
    const QString user_scope = QStringLiteral("CurrentUser");
    const QString machine_scope = QStringLiteral("AllUsers");
    const QString registered = QStringLiteral("UninstallString");
    const QString appended = QStringLiteral("UninstallString /S");
    const QString quiet = QStringLiteral("QuietUninstallString");
    const QString quoted = QStringLiteral("QuietUninstallString, each argument quoted");
    const QString direct = QStringLiteral("Uninstall.exe /S");
    const QString pages = QStringLiteral("Uninstall.exe");
    const QString earlier = QStringLiteral("an earlier release's QuietUninstallString, _?= quoted");
    const QString program = QStringLiteral("tavrelle.exe");
    const QString dll = QStringLiteral("Qt6Core.dll");
    const auto row = [](const QString &scope, const QString &form, bool batch_line, bool administrator,
                        const QString &in_use, int exit_code) {
        QTest::addRow("%s, %s, %s%s, %s", qPrintable(scope), qPrintable(form),
                      batch_line ? "a batch line" : "CreateProcess",
                      administrator ? "" : ", no administrator",
                      in_use.isEmpty() ? "idle" : qPrintable(in_use + QStringLiteral(" in use")))
            << scope << form << batch_line << administrator << in_use << exit_code;
    };
    row(user_scope, registered, false, true, {}, 0);
    row(user_scope, registered, false, true, program, PROGRAM_RUNNING);
    row(user_scope, appended, true, true, {}, 0);
    row(user_scope, appended, true, true, program, PROGRAM_RUNNING);
    row(user_scope, quiet, true, false, {}, 0);
    row(user_scope, quiet, false, true, dll, PROGRAM_RUNNING);
    row(user_scope, quoted, true, true, {}, 0);
    row(user_scope, direct, true, true, program, PROGRAM_RUNNING);
    row(user_scope, direct, false, false, dll, PROGRAM_RUNNING);
    row(user_scope, pages, false, false, {}, 0);
    row(machine_scope, quiet, false, true, {}, 0);
    row(machine_scope, quiet, true, true, program, PROGRAM_RUNNING);
    row(machine_scope, appended, false, true, {}, 0);
    row(machine_scope, direct, true, true, {}, 0);
    row(machine_scope, direct, false, true, dll, PROGRAM_RUNNING);
    row(machine_scope, earlier, false, true, {}, 0);
    row(machine_scope, earlier, true, true, program, PROGRAM_RUNNING);
}

void WindowsInstallerTest::every_way_of_running_an_uninstaller_tells_the_truth() {
    QFETCH(QString, scope);
    QFETCH(QString, form);
    QFETCH(bool, batch_line);
    QFETCH(bool, administrator);
    QFETCH(QString, in_use);
    QFETCH(int, exit_code);
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const Copy &copy = copy_of(scope);
    const Copy &other = other_than(scope);
    const CopyState own_before = state(copy);
    const CopyState other_before = state(other);

    const QString uninstaller = QLatin1Char('"') + copy.dir + QStringLiteral("\\Uninstall.exe\"");
    QString line;
    if (form.startsWith(QStringLiteral("UninstallString")))
        line = registration_value(copy, QStringLiteral("UninstallString")) + form.mid(15);
    else if (form.startsWith(QStringLiteral("QuietUninstallString")))
        line = registration_value(copy, QStringLiteral("QuietUninstallString"));
    else if (form.startsWith(QStringLiteral("Uninstall.exe")))
        line = uninstaller + form.mid(13);
    else
        line = uninstaller + QStringLiteral(" /S /%1 \"_?=%2\"").arg(scope, copy.dir);
    if (form.endsWith(QStringLiteral("each argument quoted"))) {
        QStringList words = QProcess::splitCommand(line);
        for (QString &word : words)
            word = QLatin1Char('"') + word + QLatin1Char('"');
        line = words.join(QLatin1Char(' '));
    }
    QVERIFY2(line.startsWith(QLatin1Char('"')), qPrintable(QStringLiteral("no command: ") + line));
    const bool with_pages = !line.contains(QStringLiteral("/S"));

    QProcess user_of_the_copy;
    if (in_use == QStringLiteral("tavrelle.exe"))
        start_program(user_of_the_copy, copy.dir);
    else if (!in_use.isEmpty())
        hold_file(user_of_the_copy, copy.dir + QLatin1Char('\\') + in_use);
    if (QTest::currentTestFailed())
        return;
    int code = -1;
    if (with_pages) {
        QProcess uninstaller_process;
        uninstaller_process.setProcessEnvironment(environment);
        uninstaller_process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList command = QProcess::splitCommand(line);
        if (!administrator)
            command.prepend(QStringLiteral(AS_USER));
        uninstaller_process.start(QStringLiteral("wine"), command);
        QVERIFY2(uninstaller_process.waitForStarted(), qPrintable(uninstaller_process.errorString()));
        const QList<std::pair<QString, QString>> clicks =
            in_use.isEmpty()
                ? QList<std::pair<QString, QString>>{{QStringLiteral("Click Uninstall to start"),
                                                      QStringLiteral("&Uninstall")},
                                                     {QStringLiteral("Completed"), QStringLiteral("&Close")}}
                : QList<std::pair<QString, QString>>{
                      {QStringLiteral("Click Uninstall to start"), QStringLiteral("&Uninstall")},
                      {QStringLiteral("is in use"), QStringLiteral("Cancel")}};
        const QString through = click_through(clicks, UNINSTALL);
        QVERIFY2(through.isEmpty(), qPrintable(through));
        QVERIFY(ended(uninstaller_process));
        code = uninstaller_process.exitCode();
    } else {
        const Finished done = batch_line
                                  ? run_line(line, administrator)
                                  : (administrator ? wine(QProcess::splitCommand(line), INSTALL_TIMEOUT_MS)
                                                   : as_user(QProcess::splitCommand(line)));
        code = done.exit_code;
    }
    // A Linux parent of Wine gets the low eight bits; a batch line's %ERRORLEVEL% all of them.
    QCOMPARE(code, batch_line ? exit_code : exit_code & 0xff);
    if (exit_code == 0) {
        QCOMPARE(registry_values(copy.key + QStringLiteral("\\Tavrelle")), (std::map<QString, QString>{}));
        QStringList left = names(tree(unix_path(copy.dir)));
        left.removeOne(QStringLiteral("Uninstall.exe"));
        QCOMPARE(left, QStringList());
        QVERIFY(!QFile::exists(unix_path(copy.start_menu_shortcut)));
        QVERIFY(!QFile::exists(unix_path(copy.desktop_shortcut)));
    }
    user_of_the_copy.kill();
    user_of_the_copy.waitForFinished();
    QCOMPARE(wait_for_wine().exit_code, 0);
    QVERIFY(state(other) == other_before);
    if (exit_code != 0) {
        QVERIFY2(state(copy) == own_before, "the refused uninstall changed the copy");
        return;
    }
    const QString left = gone(copy);
    QVERIFY2(left.isEmpty(), qPrintable(left));

    // A shortcut made anew records its target's new file times.
    install({QStringLiteral("/S"), QLatin1Char('/') + scope});
    for (const auto &[shortcut, bytes] : own_before.shortcuts) {
        QFile file(unix_path(shortcut));
        if (!file.exists())
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    QCOMPARE(names(state(copy).shortcuts), names(own_before.shortcuts));
    check_installed_tree(copy.dir);
}

// Each copy's registered silent command, the one for everyone last, leaves drive C: as it was before the
// first install.
void WindowsInstallerTest::registered_uninstallers_leave_nothing_behind() {
    const QString started = start_from(true, true);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    for (const Copy *copy : {&user, &machine}) {
        const Finished removed = run_line(registration_value(*copy, QStringLiteral("QuietUninstallString")));
        QCOMPARE(removed.exit_code, 0);
        QCOMPARE(wait_for_wine().exit_code, 0);
    }
    QCOMPARE(registrations(), QStringList());
    QCOMPARE(drive_c(), drive_c_before);
}

void WindowsInstallerTest::cleanupTestCase() {
    if (!environment.contains(QStringLiteral("WINEPREFIX")))
        return;
    run(wineserver, {QStringLiteral("-k")}, environment);
    wait_for_wine();
}

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (the_installer().isEmpty() || the_zip().isEmpty()) {
        std::fprintf(stderr, "No installer and ZIP in %s: run scripts/build-windows.sh first.\n",
                     WINDOWS_BUILD_DIR);
        return 77;
    }
    WindowsInstallerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "windows_installer_test.moc"
