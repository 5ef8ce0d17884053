// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows installer as an administrator deploys it, under Wine in a fresh prefix: installed with /S
// into Program Files, with its Start-menu shortcut and its registration in "Installed apps"; the
// installed program, started from an unrelated folder, flashes a simulated board mapped to a COM port;
// installing again replaces the registration; the registered uninstaller, run with /S, leaves nothing.
// The window is driven with real key presses through the X server (xdotool), and the outcome read from
// the message box's window title.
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
using release_driver::OUTCOMES;
using release_driver::run;
using release_driver::STEP_TIMEOUT_MS;
using release_driver::visible_window;
constexpr int INSTALL_TIMEOUT_MS = 180000;
constexpr int FLASH_TIMEOUT_MS = 120000;

const QString BOARD_PORT = QStringLiteral("COM7");
const QString INSTALL_DIR = QStringLiteral("C:\\Program Files\\Tavrelle");
const QString UNINSTALL_KEY = QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");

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
    void silent_install_puts_the_program_into_program_files();
    void registration_in_installed_apps_data();
    void registration_in_installed_apps();
    void registration_counts_the_installed_size();
    void one_start_menu_shortcut_and_no_desktop_shortcut();
    void installed_program_flashes_from_an_unrelated_folder();
    void installing_again_leaves_one_installation_and_one_registration();
    void registered_uninstaller_leaves_nothing_behind();
    void cleanupTestCase();

private:
    Finished wine(const QStringList &arguments, int timeout_ms = STEP_TIMEOUT_MS) {
        return run(QStringLiteral("wine"), arguments, environment, timeout_ms);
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
    // The keys under Uninstall whose DisplayName is Tavrelle.
    QStringList registrations() {
        const Finished query =
            wine({QStringLiteral("reg"), QStringLiteral("query"), UNINSTALL_KEY, QStringLiteral("/s")});
        QStringList found;
        QString key;
        for (const QString &line : query.output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("HKEY_")))
                key = line.trimmed();
            else if (QRegularExpression(QStringLiteral("^\\s+DisplayName\\s+REG_SZ\\s+Tavrelle\\s*$"))
                         .match(line)
                         .hasMatch())
                found.append(key);
        }
        return found;
    }
    // What a user or a later program could find of an installation on drive C: every file and folder
    // but Windows' own and the temporary folders.
    QStringList drive_c() {
        const QString root = dir.filePath(QStringLiteral("wine-prefix/drive_c"));
        QStringList paths;
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(root).relativeFilePath(it.next());
            if (!path.startsWith(QStringLiteral("windows/"), Qt::CaseInsensitive) &&
                !path.contains(QStringLiteral("/Temp"), Qt::CaseInsensitive))
                paths.append(path);
        }
        paths.sort();
        return paths;
    }
    void install();
    void check_installed_tree();
    QString flash_outcome();

    QTemporaryDir dir;
    QString wineserver;
    QString installer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::map<QString, QByteArray> shipped;
    std::unique_ptr<BoardSim> board;
    QStringList drive_c_before;
    QString elsewhere;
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

    board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    QVERIFY2(board->start(), qPrintable(board->error()));
    const Finished mapped =
        wine({QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKLM\\Software\\Wine\\Ports"),
              QStringLiteral("/v"), BOARD_PORT, QStringLiteral("/d"), board->port(), QStringLiteral("/f")});
    QVERIFY2(mapped.exit_code == 0, qPrintable(mapped.output));
    // Wine reads the port mapping when its server starts.
    QCOMPARE(run(wineserver, {QStringLiteral("-k")}, environment).exit_code, 0);
    QCOMPARE(wait_for_wine().exit_code, 0);
    drive_c_before = drive_c();
}

void WindowsInstallerTest::install() {
    const Finished installed = wine({installer, QStringLiteral("/S")}, INSTALL_TIMEOUT_MS);
    QVERIFY2(installed.exit_code == 0, qPrintable(installed.output));
    QCOMPARE(wait_for_wine().exit_code, 0);
}

void WindowsInstallerTest::check_installed_tree() {
    std::map<QString, QByteArray> installed = tree(unix_path(INSTALL_DIR));
    QVERIFY2(installed.erase(QStringLiteral("Uninstall.exe")) == 1, "no Uninstall.exe");
    QCOMPARE(names(installed), names(shipped));
    for (const auto &[name, bytes] : shipped)
        QVERIFY2(installed[name] == bytes, qPrintable(name + QStringLiteral(" differs from the ZIP's")));
}

void WindowsInstallerTest::silent_install_puts_the_program_into_program_files() {
    install();
    check_installed_tree();
}

void WindowsInstallerTest::registration_in_installed_apps_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    const QString uninstaller = INSTALL_DIR + QStringLiteral("\\Uninstall.exe");
    QTest::newRow("name") << "DisplayName"
                          << "Tavrelle";
    QTest::newRow("version") << "DisplayVersion" << TAVRELLE_VERSION;
    QTest::newRow("publisher") << "Publisher"
                               << "Tavrelle developers";
    QTest::newRow("icon") << "DisplayIcon" << INSTALL_DIR + QStringLiteral("\\tavrelle.exe,0");
    QTest::newRow("location") << "InstallLocation" << INSTALL_DIR;
    QTest::newRow("uninstaller") << "UninstallString" << QLatin1Char('"') + uninstaller + QLatin1Char('"');
    QTest::newRow("silent uninstaller")
        << "QuietUninstallString" << QLatin1Char('"') + uninstaller + QStringLiteral("\" /S");
}

void WindowsInstallerTest::registration_in_installed_apps() {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(registrations(), QStringList{QStringLiteral("HKEY_LOCAL_MACHINE\\") + UNINSTALL_KEY.mid(5) +
                                          QStringLiteral("\\Tavrelle")});
    const std::map<QString, QString> values = registry_values(UNINSTALL_KEY + QStringLiteral("\\Tavrelle"));
    QVERIFY2(values.count(value) == 1, qPrintable(value + QStringLiteral(" is not registered")));
    QCOMPARE(values.at(value), expected);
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
    const QStringList added = drive_c().filter(QStringLiteral("Tavrelle"), Qt::CaseInsensitive);
    QStringList outside;
    for (const QString &path : added)
        if (!path.startsWith(QStringLiteral("Program Files/Tavrelle")))
            outside.append(path);
    QCOMPARE(outside,
             QStringList{QStringLiteral("ProgramData/Microsoft/Windows/Start Menu/Programs/Tavrelle.lnk")});
}

QString WindowsInstallerTest::flash_outcome() {
    QString box;
    if (!QTest::qWaitFor([&] { return !(box = visible_window(OUTCOMES)).isEmpty(); }, FLASH_TIMEOUT_MS))
        return QStringLiteral("(no box within %1 s)").arg(FLASH_TIMEOUT_MS / 1000);
    const QString title = xdotool({QStringLiteral("getwindowname"), box}).output;
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    return title;
}

void WindowsInstallerTest::installed_program_flashes_from_an_unrelated_folder() {
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(elsewhere);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral("wine"), {INSTALL_DIR + QStringLiteral("\\tavrelle.exe")});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    QString window;
    QVERIFY2(QTest::qWaitFor([&] { return !(window = visible_window(QStringLiteral("Tavrelle"))).isEmpty(); },
                             STEP_TIMEOUT_MS),
             qPrintable(QStringLiteral("no Tavrelle window; the program's output: ") +
                        QString::fromUtf8(program.readAll())));
    QCOMPARE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).exit_code, 0);
    // Focus starts on the port list; then Refresh COM, the folder list, the image list, Reload
    // Firmware, Browse HEX Manually and FLASH. Typing into a closed combo box selects the entry that
    // the text begins, so the port and the library's folder must be listed.
    const auto type = [&](const QString &text) {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text})
            .exit_code;
    };
    const auto keys = [&](const QStringList &keys) {
        return xdotool(QStringList{QStringLiteral("key")} + keys).exit_code;
    };
    QCOMPARE(type(BOARD_PORT), 0);
    QCOMPARE(keys({QStringLiteral("Tab"), QStringLiteral("Tab")}), 0);
    QCOMPARE(type(QStringLiteral("Large")), 0);
    QCOMPARE(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                   QStringLiteral("space")}),
             0);
    QCOMPARE(flash_outcome(), QStringLiteral("Success"));
    program.kill();
    program.waitForFinished();
    QVERIFY2(board->stop(), qPrintable(board->error()));
    QString error;
    const QByteArray expected =
        expected_flash(QStringLiteral(SAMPLES_DIR "/Large/blink_200ms_32k.hex"), &error);
    QVERIFY2(!expected.isEmpty(), qPrintable(error));
    const QString difference = flash_difference(board->flash_dump(), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(wait_for_wine().exit_code, 0);
}

void WindowsInstallerTest::installing_again_leaves_one_installation_and_one_registration() {
    install();
    check_installed_tree();
    QCOMPARE(registrations().size(), 1);
}

void WindowsInstallerTest::registered_uninstaller_leaves_nothing_behind() {
    const std::map<QString, QString> values = registry_values(UNINSTALL_KEY + QStringLiteral("\\Tavrelle"));
    QVERIFY(values.count(QStringLiteral("UninstallString")) == 1);
    QString uninstaller = values.at(QStringLiteral("UninstallString"));
    uninstaller.remove(QLatin1Char('"'));
    const Finished uninstalled = wine({uninstaller, QStringLiteral("/S")}, INSTALL_TIMEOUT_MS);
    QVERIFY2(uninstalled.exit_code == 0, qPrintable(uninstalled.output));
    QCOMPARE(wait_for_wine().exit_code, 0);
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
