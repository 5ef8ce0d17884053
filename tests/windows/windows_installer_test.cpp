// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows installer's two scopes under Wine in a fresh prefix. "Only for me" first (/S /CurrentUser):
// a copy in the user's own folder of programs, with the user's Start-menu shortcut and a registration
// under HKCU, that flashes a simulated board. Then, beside it, "Anyone who uses this computer" as an
// administrator deploys it (/S /AllUsers): installed into Program Files, with its shortcut and its
// registration in "Installed apps", flashing a second board; installing again replaces the registration.
// Someone who is no administrator (a token whose Administrators group only denies) cannot install for
// everyone, and /S alone installs for them. A running copy is not overwritten; an interactive install's
// desktop shortcut survives a silent reinstall. Each registered uninstaller removes only its own scope's
// copy, and both leave nothing. The window is driven with real key presses through the X server
// (xdotool), and the outcome read from the message box's window title.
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

#include <cstdio>
#include <map>
#include <memory>

namespace {

using release_driver::Finished;
using release_driver::flash_outcome;
using release_driver::OUTCOMES;
using release_driver::run;
using release_driver::STEP_TIMEOUT_MS;
using release_driver::visible_window;
constexpr int INSTALL_TIMEOUT_MS = 180000;

const QString BOARD_PORT = QStringLiteral("COM7");
// Where Wine's own default mapping of the machine's first serial device is replaced.
const QString USER_BOARD_PORT = QStringLiteral("COM1");
const QString INSTALL_DIR = QStringLiteral("C:\\Program Files\\Tavrelle");
const QString UNINSTALL_PATH = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString UNINSTALL_KEY = QStringLiteral("HKLM\\") + UNINSTALL_PATH;
const QString USER_UNINSTALL_KEY = QStringLiteral("HKCU\\") + UNINSTALL_PATH;
const QString MACHINE_REGISTRATION =
    QStringLiteral("HKEY_LOCAL_MACHINE\\") + UNINSTALL_PATH + QStringLiteral("\\Tavrelle");
const QString USER_REGISTRATION =
    QStringLiteral("HKEY_CURRENT_USER\\") + UNINSTALL_PATH + QStringLiteral("\\Tavrelle");
// ERROR_ELEVATION_REQUIRED and ERROR_SHARING_VIOLATION, as a Linux parent gets them from Wine: the low
// eight bits of the exit code.
constexpr int NEEDS_AN_ADMINISTRATOR = 740 & 0xff;
constexpr int PROGRAM_RUNNING = 32;

QString the_installer() {
    return release_driver::release_file(QStringLiteral("*-setup.exe"));
}

QString the_zip() {
    return release_driver::release_file(QStringLiteral("*.zip"));
}

// Every file under a folder, by its path relative to it, with its bytes.
std::map<QString, QByteArray> tree(const QString &root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files[QDir(root).relativeFilePath(file.fileName())] = file.readAll();
    }
    return files;
}

QStringList names(const std::map<QString, QByteArray> &files) {
    QStringList list;
    for (const auto &[name, bytes] : files)
        list.append(name);
    return list;
}

} // namespace

class WindowsInstallerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void per_user_install_puts_the_program_into_the_users_programs();
    void registration_for_this_user_data();
    void registration_for_this_user();
    void registration_for_this_user_counts_its_size_and_names_its_uninstaller();
    void per_user_copy_flashes_from_an_unrelated_folder();
    void no_administrator_cannot_install_for_everyone_and_nothing_changes();
    void silent_install_puts_the_program_into_program_files();
    void registration_in_installed_apps_data();
    void registration_in_installed_apps();
    void registration_counts_the_installed_size();
    void one_start_menu_shortcut_and_no_desktop_shortcut();
    void installed_program_flashes_from_an_unrelated_folder();
    void installing_again_leaves_one_installation_and_one_registration();
    void silent_install_by_no_administrator_replaces_that_users_copy();
    void silent_install_over_a_running_copy_ends_non_zero_and_keeps_it();
    void interactive_install_over_a_running_copy_asks_to_close_it();
    void silent_reinstall_keeps_the_desktop_shortcut_of_an_interactive_install();
    void per_user_uninstaller_removes_only_the_per_user_copy();
    void registered_uninstaller_leaves_nothing_behind();
    void cleanupTestCase();

private:
    Finished wine(const QStringList &arguments, int timeout_ms = STEP_TIMEOUT_MS) {
        return run(QStringLiteral("wine"), arguments, environment, timeout_ms);
    }
    // The program run with a token whose Administrators group only denies, as for a user who is none.
    Finished as_user(const QStringList &arguments) {
        return wine(QStringList{QStringLiteral(AS_USER)} + arguments, INSTALL_TIMEOUT_MS);
    }
    // Waits until every program of the prefix has ended: an NSIS uninstaller copies itself to the
    // temporary folder and goes on there after the one started has exited.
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
    // The keys under both hives' Uninstall whose DisplayName is Tavrelle.
    QStringList registrations() {
        QStringList found;
        for (const QString &uninstall : {UNINSTALL_KEY, USER_UNINSTALL_KEY}) {
            const Finished query =
                wine({QStringLiteral("reg"), QStringLiteral("query"), uninstall, QStringLiteral("/s")});
            QString key;
            for (const QString &line : query.output.split(QLatin1Char('\n'))) {
                if (line.startsWith(QStringLiteral("HKEY_")))
                    key = line.trimmed();
                else if (QRegularExpression(QStringLiteral("^\\s+DisplayName\\s+REG_SZ\\s+Tavrelle\\s*$"))
                             .match(line)
                             .hasMatch())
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
    void install(const QStringList &switches);
    void check_installed_tree(const QString &install_dir);
    static void add_registration_rows(const QString &install_dir, const QString &scope);
    void check_registration(const QString &key, const QString &registration);
    void flash_from_an_unrelated_folder(const QString &install_dir, const QString &port, BoardSim &board);
    // Runs a registered uninstall command silently, as "Installed apps" runs its QuietUninstallString.
    void uninstall(const QString &key);
    // Whether the installer's window or its box shows a control whose text holds the text.
    bool shows(const QString &text) {
        return run(QStringLiteral("wine"),
                   {QStringLiteral(WINDOW_PROBE), QStringLiteral("shows"), QStringLiteral("Tavrelle Setup"),
                    text},
                   environment)
                   .exit_code == 0;
    }
    // Waits for the installer's page or box that shows the text, and clicks its control of that text.
    // A click that needs no keyboard focus: a key pressed as a page comes may reach the one before it.
    // Returns what went wrong, or empty text.
    QString click_on_page(const QString &shown, const QString &control) {
        if (!QTest::qWaitFor([&] { return shows(shown); }, INSTALL_TIMEOUT_MS))
            return QStringLiteral("no page shows \"%1\"; %2").arg(shown, release_driver::screen(environment));
        const Finished clicked = run(QStringLiteral("wine"),
                                     {QStringLiteral(WINDOW_PROBE), QStringLiteral("click"),
                                      QStringLiteral("Tavrelle Setup"), control},
                                     environment);
        if (clicked.exit_code != 0)
            return QStringLiteral("no \"%1\" to click beside \"%2\": %3").arg(control, shown, clicked.output);
        return {};
    }
    // Clicks through the installer's pages: each the text that shows the page, and its control to click.
    QString click_through(const QList<std::pair<QString, QString>> &pages) {
        for (const auto &[shown, control] : pages) {
            const QString failed = click_on_page(shown, control);
            if (!failed.isEmpty())
                return failed;
        }
        return {};
    }
    // Starts the copy's tavrelle.exe and waits for its window.
    void start_program(QProcess &program, const QString &install_dir);

    QTemporaryDir dir;
    QString wineserver;
    QString installer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::map<QString, QByteArray> shipped;
    std::unique_ptr<BoardSim> board;
    std::unique_ptr<BoardSim> user_board;
    QStringList drive_c_before;
    QStringList drive_c_with_user_copy;
    QString elsewhere;
    QString user_install_dir;
    QString user_start_menu;
    QString users_programs;
};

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

    board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    user_board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    QVERIFY2(board->start(), qPrintable(board->error()));
    QVERIFY2(user_board->start(), qPrintable(user_board->error()));
    for (const auto &[port, device] :
         {std::pair{BOARD_PORT, board->port()}, std::pair{USER_BOARD_PORT, user_board->port()}}) {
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

void WindowsInstallerTest::install(const QStringList &switches) {
    const Finished installed = wine(QStringList{installer} + switches, INSTALL_TIMEOUT_MS);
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

void WindowsInstallerTest::per_user_install_puts_the_program_into_the_users_programs() {
    install({QStringLiteral("/S"), QStringLiteral("/CurrentUser")});
    check_installed_tree(user_install_dir);
    QCOMPARE(registrations(), QStringList{USER_REGISTRATION});
    // The copy's folder and one shortcut in this user's Start menu, nothing in Program Files or for
    // everyone, and nothing of it in the machine's hive.
    const QString copy = drive_c_path(user_install_dir) + QLatin1Char('/');
    QStringList outside;
    for (const QString &path : added_since(drive_c_before))
        if (!path.startsWith(copy) && path + QLatin1Char('/') != copy)
            outside.append(path);
    const QString shortcut = drive_c_path(user_start_menu + QStringLiteral("\\Tavrelle.lnk"));
    QCOMPARE(outside, QStringList{shortcut});
    QVERIFY2(!machine_hive().contains("Tavrelle") && !machine_hive().contains("tavrelle"),
             "the machine's hive names Tavrelle");
    drive_c_with_user_copy = drive_c();
}

void WindowsInstallerTest::add_registration_rows(const QString &install_dir, const QString &scope) {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    const QString uninstaller = QLatin1Char('"') + install_dir + QStringLiteral("\\Uninstall.exe\"");
    QTest::newRow("name") << "DisplayName"
                          << "Tavrelle";
    QTest::newRow("version") << "DisplayVersion" << TAVRELLE_VERSION;
    QTest::newRow("publisher") << "Publisher" << TAVRELLE_VENDOR;
    QTest::newRow("icon") << "DisplayIcon" << install_dir + QStringLiteral("\\tavrelle.exe,0");
    QTest::newRow("location") << "InstallLocation" << install_dir;
    // The scope tells the uninstaller whose shortcuts and registration to remove.
    QTest::newRow("uninstaller") << "UninstallString" << uninstaller + QStringLiteral(" /") + scope;
    QTest::newRow("silent uninstaller")
        << "QuietUninstallString" << uninstaller + QStringLiteral(" /S /") + scope;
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
    add_registration_rows(user_install_dir, QStringLiteral("CurrentUser"));
}

void WindowsInstallerTest::registration_for_this_user() {
    check_registration(USER_UNINSTALL_KEY, USER_REGISTRATION);
}

void WindowsInstallerTest::registration_for_this_user_counts_its_size_and_names_its_uninstaller() {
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
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(elsewhere);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral("wine"), {install_dir + QStringLiteral("\\tavrelle.exe")});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    QVERIFY2(QTest::qWaitFor([&] { return !visible_window(QStringLiteral("Tavrelle")).isEmpty(); },
                             STEP_TIMEOUT_MS),
             qPrintable(QStringLiteral("no Tavrelle window; the program's output: ") +
                        QString::fromUtf8(program.readAll())));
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
    flash_from_an_unrelated_folder(user_install_dir, USER_BOARD_PORT, *user_board);
}

// UserInfo, which the installer asks, reads the token: with its Administrators group denying only, it is
// a user's. No box waits in a silent run, so it ends within the bound.
void WindowsInstallerTest::no_administrator_cannot_install_for_everyone_and_nothing_changes() {
    const Finished refused = as_user({installer, QStringLiteral("/S"), QStringLiteral("/AllUsers")});
    QCOMPARE(refused.exit_code, NEEDS_AN_ADMINISTRATOR);
    QCOMPARE(wait_for_wine().exit_code, 0);
    QCOMPARE(drive_c(), drive_c_with_user_copy);
    QCOMPARE(registrations(), QStringList{USER_REGISTRATION});
}

void WindowsInstallerTest::silent_install_puts_the_program_into_program_files() {
    install({QStringLiteral("/S"), QStringLiteral("/AllUsers")});
    check_installed_tree(INSTALL_DIR);
    // Beside the user's copy, which stays as it was.
    check_installed_tree(user_install_dir);
    QCOMPARE(registrations(), (QStringList{MACHINE_REGISTRATION, USER_REGISTRATION}));
}

void WindowsInstallerTest::registration_in_installed_apps_data() {
    add_registration_rows(INSTALL_DIR, QStringLiteral("AllUsers"));
}

void WindowsInstallerTest::registration_in_installed_apps() {
    check_registration(UNINSTALL_KEY, MACHINE_REGISTRATION);
}

void WindowsInstallerTest::registration_counts_the_installed_size() {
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

void WindowsInstallerTest::one_start_menu_shortcut_and_no_desktop_shortcut() {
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
    for (const QString &path : added_since(drive_c_with_user_copy))
        if (!path.startsWith(QStringLiteral("Program Files/Tavrelle")))
            outside.append(path);
    QCOMPARE(outside,
             QStringList{QStringLiteral("ProgramData/Microsoft/Windows/Start Menu/Programs/Tavrelle.lnk")});
}

void WindowsInstallerTest::installed_program_flashes_from_an_unrelated_folder() {
    flash_from_an_unrelated_folder(INSTALL_DIR, BOARD_PORT, *board);
}

// /S alone, as an administrator: for everyone, as before there were two scopes.
void WindowsInstallerTest::installing_again_leaves_one_installation_and_one_registration() {
    const QStringList before = drive_c();
    install({QStringLiteral("/S")});
    check_installed_tree(INSTALL_DIR);
    QCOMPARE(registrations(), (QStringList{MACHINE_REGISTRATION, USER_REGISTRATION}));
    QCOMPARE(drive_c(), before);
}

void WindowsInstallerTest::silent_install_by_no_administrator_replaces_that_users_copy() {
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
void WindowsInstallerTest::silent_install_over_a_running_copy_ends_non_zero_and_keeps_it() {
    QProcess program;
    start_program(program, user_install_dir);
    const Finished refused =
        wine({installer, QStringLiteral("/S"), QStringLiteral("/CurrentUser")}, INSTALL_TIMEOUT_MS);
    QCOMPARE(refused.exit_code, PROGRAM_RUNNING);
    QVERIFY2(!refused.output.contains(QStringLiteral("Error opening file")), qPrintable(refused.output));
    QVERIFY(!visible_window(QStringLiteral("Tavrelle")).isEmpty());
    program.kill();
    program.waitForFinished();
    QCOMPARE(wait_for_wine().exit_code, 0);
    check_installed_tree(user_install_dir);
    QCOMPARE(registrations(), (QStringList{MACHINE_REGISTRATION, USER_REGISTRATION}));
}

// Through the pages; the box that comes instead of NSIS's raw error names the copy,
// and once the program is closed, Retry installs.
void WindowsInstallerTest::interactive_install_over_a_running_copy_asks_to_close_it() {
    QProcess program;
    start_program(program, user_install_dir);
    QProcess setup;
    setup.setProcessEnvironment(environment);
    setup.setProcessChannelMode(QProcess::MergedChannels);
    setup.start(QStringLiteral("wine"), {installer});
    QVERIFY2(setup.waitForStarted(), qPrintable(setup.errorString()));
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
    const QString finished =
        click_through({{asked, QStringLiteral("&Retry")},
                       {QStringLiteral("Create a desktop shortcut"), QStringLiteral("&Finish")}});
    QVERIFY2(finished.isEmpty(), qPrintable(finished));
    QVERIFY2(setup.waitForFinished(INSTALL_TIMEOUT_MS), "the installer did not end");
    QCOMPARE(setup.exitCode(), 0);
    QCOMPARE(wait_for_wine().exit_code, 0);
    check_installed_tree(user_install_dir);
    QCOMPARE(registrations(), (QStringList{MACHINE_REGISTRATION, USER_REGISTRATION}));
}

void WindowsInstallerTest::silent_reinstall_keeps_the_desktop_shortcut_of_an_interactive_install() {
    QProcess setup;
    setup.setProcessEnvironment(environment);
    setup.setProcessChannelMode(QProcess::MergedChannels);
    setup.start(QStringLiteral("wine"), {installer});
    QVERIFY2(setup.waitForStarted(), qPrintable(setup.errorString()));
    // An administrator's pages: for everyone, into the installed copy's folder, with a desktop shortcut.
    const QString anyone = QStringLiteral("&Anyone who uses this computer");
    const QString shortcut = QStringLiteral("Create a desktop shortcut");
    const QString through =
        click_through({{QStringLiteral("Click Next to continue"), QStringLiteral("&Next >")},
                       {QStringLiteral("I &Agree"), QStringLiteral("I &Agree")},
                       {anyone, anyone},
                       {anyone, QStringLiteral("&Next >")},
                       {QStringLiteral("Destination Folder"), QStringLiteral("&Install")},
                       {shortcut, shortcut},
                       {shortcut, QStringLiteral("&Finish")}});
    QVERIFY2(through.isEmpty(), qPrintable(through));
    QVERIFY2(setup.waitForFinished(INSTALL_TIMEOUT_MS), "the installer did not end");
    QCOMPARE(setup.exitCode(), 0);
    QCOMPARE(wait_for_wine().exit_code, 0);
    const QString desktop_shortcut = unix_path(QStringLiteral("C:\\users\\Public\\Desktop\\Tavrelle.lnk"));
    QVERIFY2(QFile::exists(desktop_shortcut),
             qPrintable(added_since(drive_c_with_user_copy).join(QLatin1Char(' '))));

    install({QStringLiteral("/S")});
    QVERIFY2(QFile::exists(desktop_shortcut), "the silent reinstall removed the desktop shortcut");
    check_installed_tree(INSTALL_DIR);
    QCOMPARE(registrations(), (QStringList{MACHINE_REGISTRATION, USER_REGISTRATION}));
}

void WindowsInstallerTest::uninstall(const QString &key) {
    const std::map<QString, QString> values = registry_values(key + QStringLiteral("\\Tavrelle"));
    QVERIFY(values.count(QStringLiteral("UninstallString")) == 1);
    const QStringList command = QProcess::splitCommand(values.at(QStringLiteral("UninstallString")));
    QVERIFY(!command.isEmpty());
    const Finished uninstalled = wine(command + QStringList{QStringLiteral("/S")}, INSTALL_TIMEOUT_MS);
    QVERIFY2(uninstalled.exit_code == 0, qPrintable(uninstalled.output));
    QCOMPARE(wait_for_wine().exit_code, 0);
}

void WindowsInstallerTest::per_user_uninstaller_removes_only_the_per_user_copy() {
    const std::map<QString, QByteArray> machine_copy = tree(unix_path(INSTALL_DIR));
    QStringList machine_files;
    for (const QString &path : drive_c())
        if (!drive_c_with_user_copy.contains(path))
            machine_files.append(path);
    uninstall(USER_UNINSTALL_KEY);
    QCOMPARE(registrations(), QStringList{MACHINE_REGISTRATION});
    QVERIFY(!QFileInfo::exists(unix_path(user_install_dir)));
    QVERIFY(!QFileInfo::exists(unix_path(user_start_menu + QStringLiteral("\\Tavrelle.lnk"))));
    // Everything of the copy for everyone stays: its files, shortcuts and registration.
    QVERIFY(tree(unix_path(INSTALL_DIR)) == machine_copy);
    QCOMPARE(added_since(drive_c_before), machine_files);
}

void WindowsInstallerTest::registered_uninstaller_leaves_nothing_behind() {
    uninstall(UNINSTALL_KEY);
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
