// SPDX-License-Identifier: GPL-3.0-or-later
// A signed release's installer under Wine, in a fresh prefix: /S /CurrentUser installs the ZIP's signed
// programs byte for byte and the uninstaller that makensis signed before packing it, whose published
// detached signature is the one it carries; osslsigncode accepts each installed program against the
// release's certificate authority, with its time stamp; and the installed program flashes a simulated
// board. signing_test.sh builds the release and runs this on it.
// Usage: windows_signed_install_test RELEASE_DIR CA_FILE [QtTest arguments...]
#include "board_sim.h"
#include "release_driver.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <map>
#include <memory>

namespace {

using release_driver::Finished;
using release_driver::run;
using release_driver::STEP_TIMEOUT_MS;
using release_driver::tree;
using release_driver::visible_window;
// Upper bound for the installer run and for each wait on the wineserver, three minutes apiece; the
// other Wine commands keep STEP_TIMEOUT_MS.
constexpr int INSTALL_TIMEOUT_MS = 180000;
// The registry mapping and the port typed into the program both use this name, so the two cannot
// drift apart.
const QString BOARD_PORT = QStringLiteral("COM7");

// Both are filled by main from the command line before QTest::qExec, because release_file and the
// test functions read them.
QString release_dir;
QString ca_file;

// The one file of the signed release that matches the pattern, or empty text.
QString release_file(const QString &pattern) {
    return release_driver::release_file(pattern, release_dir);
}

QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the slots in the order of their declaration, and the later ones build on the
// earlier: verification and flashing use what the per-user install left in the prefix, so that
// slot has to stay ahead of them.
class WindowsSignedInstallTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void per_user_install_holds_the_zips_signed_programs_and_a_signed_uninstaller();
    void installed_programs_pass_verification_with_their_time_stamps_data();
    void installed_programs_pass_verification_with_their_time_stamps();
    void signed_program_flashes_the_board();
    void cleanupTestCase();

private:
    // The environment is passed at each call, so a change that initTestCase makes to it reaches
    // every later command.
    Finished wine(const QStringList &arguments, int timeout_ms = STEP_TIMEOUT_MS) {
        return run(QStringLiteral("wine"), arguments, environment, timeout_ms);
    }
    // `wineserver -w` returns once the prefix's server has ended, hence after the last Windows
    // program, including those that outlive the command that started them.
    Finished wait_for_wine() {
        return run(wineserver, {QStringLiteral("-w")}, environment, INSTALL_TIMEOUT_MS);
    }
    QString unix_path(const QString &windows_path) {
        QString path = windows_path;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return dir.filePath(QStringLiteral("wine-prefix/drive_") + path.at(0).toLower() + path.mid(2));
    }

    // Holds the unpacked ZIP, the Wine prefix and the extracted signature; it is removed with the
    // test object, after cleanupTestCase has stopped Wine.
    QTemporaryDir dir;
    QString wineserver;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The ZIP's files by their path below its top folder, the reference for the installed tree.
    std::map<QString, QByteArray> shipped;
    std::unique_ptr<BoardSim> board;
    // A Windows path with backslashes; unix_path turns it into one that host tools can open.
    QString install_dir;
};

// When a check fails here, Qt Test runs none of the test functions but still calls
// cleanupTestCase.
void WindowsSignedInstallTest::initTestCase() {
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    wineserver = release_driver::find_wineserver();
    QVERIFY2(!wineserver.isEmpty(), "no wineserver");
    const QString unpacked = dir.filePath(QStringLiteral("zip"));
    const Finished unzip =
        run(QStringLiteral("unzip"),
            {QStringLiteral("-q"), release_file(QStringLiteral("*.zip")), QStringLiteral("-d"), unpacked},
            environment);
    QVERIFY2(unzip.exit_code == 0, qPrintable(unzip.output));
    // The ZIP must hold a single top folder. Its name is left out of the keys in `shipped`, so
    // that they line up with paths below the install folder.
    const QStringList folders = QDir(unpacked).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    shipped = tree(unpacked + QLatin1Char('/') + folders.first());

    const QString prefix_made =
        release_driver::make_prefix(dir.filePath(QStringLiteral("wine-prefix")), environment);
    QVERIFY2(prefix_made.isEmpty(), qPrintable(prefix_made));
    // cmd expands the variable inside the prefix; were it unset, the text would come back as typed
    // and fail the check for C:\.
    const Finished local =
        wine({QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("echo %LOCALAPPDATA%")});
    QVERIFY2(local.exit_code == 0 && local.output.startsWith(QStringLiteral("C:\\")),
             qPrintable(local.output));
    install_dir = local.output + QStringLiteral("\\Programs\\Tavrelle");

    board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    QVERIFY2(board->start(), qPrintable(board->error()));
    // The board is started first because its port is the value stored here; /f keeps reg from
    // asking before it overwrites.
    const Finished mapped =
        wine({QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKLM\\Software\\Wine\\Ports"),
              QStringLiteral("/v"), BOARD_PORT, QStringLiteral("/d"), board->port(), QStringLiteral("/f")});
    QVERIFY2(mapped.exit_code == 0, qPrintable(mapped.output));
    // Wine reads the port mapping when its server starts.
    QCOMPARE(run(wineserver, {QStringLiteral("-k")}, environment).exit_code, 0);
    // -k only ends the old server; waiting until it is gone makes the next wine command start a
    // new one, which sees the mapping.
    QCOMPARE(wait_for_wine().exit_code, 0);
}

void WindowsSignedInstallTest::per_user_install_holds_the_zips_signed_programs_and_a_signed_uninstaller() {
    const Finished installed = wine(
        {release_file(QStringLiteral("*-setup.exe")), QStringLiteral("/S"), QStringLiteral("/CurrentUser")},
        INSTALL_TIMEOUT_MS);
    QVERIFY2(installed.exit_code == 0, qPrintable(installed.output));
    // The tree is read only when no process of the installer can still be writing.
    QCOMPARE(wait_for_wine().exit_code, 0);
    std::map<QString, QByteArray> files = tree(unix_path(install_dir));
    // operator[] adds an empty entry for a missing file, which the emptiness check below reports.
    // The entry is then erased, as the ZIP has no uninstaller and the counts would differ by one.
    const QByteArray uninstaller = files[QStringLiteral("Uninstall.exe")];
    files.erase(QStringLiteral("Uninstall.exe"));
    QVERIFY2(!uninstaller.isEmpty(), "no Uninstall.exe");
    // Compared before the loop, since files[name] inserts an entry for a missing name and would
    // change the size.
    QCOMPARE(files.size(), shipped.size());
    for (const auto &[name, bytes] : shipped)
        QVERIFY2(files[name] == bytes, qPrintable(name + QStringLiteral(" differs from the ZIP's")));

    // The signature published for the uninstaller is the one that the installer wrote out.
    const QString extracted = dir.filePath(QStringLiteral("Uninstall.exe.sig"));
    const Finished extract =
        run(QStringLiteral("osslsigncode"),
            {QStringLiteral("extract-signature"), QStringLiteral("-in"),
             unix_path(install_dir + QStringLiteral("\\Uninstall.exe")), QStringLiteral("-out"), extracted},
            environment);
    QVERIFY2(extract.exit_code == 0, qPrintable(extract.output));
    QCOMPARE(contents(extracted), contents(release_dir + QStringLiteral("/signatures/Uninstall.exe.sig")));
}

// Gives one row per program, its path relative to the install folder; Qt Test runs the function of
// the same name once for each.
void WindowsSignedInstallTest::installed_programs_pass_verification_with_their_time_stamps_data() {
    QTest::addColumn<QString>("program");
    for (const char *program :
         {"tavrelle.exe", "tavrelle-console.exe", "avrdude\\avrdude.exe", "Uninstall.exe"})
        QTest::newRow(program) << QString::fromLatin1(program);
}

void WindowsSignedInstallTest::installed_programs_pass_verification_with_their_time_stamps() {
    QFETCH(QString, program);
    const Finished verified =
        run(QStringLiteral("osslsigncode"),
            {QStringLiteral("verify"), QStringLiteral("-CAfile"), ca_file, QStringLiteral("-TSA-CAfile"),
             ca_file, QStringLiteral("-in"), unix_path(install_dir + QLatin1Char('\\') + program)},
            environment);
    QVERIFY2(verified.exit_code == 0, qPrintable(verified.output));
    // Beyond the exit code, the output must name the digest and the accepted time stamp; the match
    // is literal, down to the spaces before the colon.
    for (const char *line : {"Message digest algorithm  : SHA256",
                             "Timestamp Server Signature verification: ok", "Signature verification: ok"})
        QVERIFY2(verified.output.contains(QLatin1String(line)), qPrintable(verified.output));
}

void WindowsSignedInstallTest::signed_program_flashes_the_board() {
    // The working folder is not the install folder, so the program cannot find its own files
    // through it.
    const QString elsewhere = dir.filePath(QStringLiteral("somewhere else"));
    QVERIFY(QDir().mkpath(elsewhere));
    QProcess program;
    const QString started =
        release_driver::start_installed_program(program, install_dir, elsewhere, environment);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString flashed = release_driver::flash_sample(visible_window(QStringLiteral("Tavrelle")),
                                                         BOARD_PORT, QStringLiteral("Large"), environment);
    QVERIFY2(flashed.isEmpty(), qPrintable(flashed));
    QCOMPARE(release_driver::flash_outcome(environment), QStringLiteral("Success"));
    // The outcome has been read by now; waiting after the kill keeps QProcess from being destroyed
    // while its process runs.
    program.kill();
    program.waitForFinished();
    QVERIFY2(board->stop(), qPrintable(board->error()));
    QString error;
    // The expected flash comes from the source tree's sample, not from the installed copy; an
    // empty result means failure, with the reason in `error`.
    const QByteArray expected =
        expected_flash(QStringLiteral(SAMPLES_DIR "/Large/blink_200ms_32k.hex"), &error);
    QVERIFY2(!expected.isEmpty(), qPrintable(error));
    const QString difference = flash_difference(board->flash_dump(), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void WindowsSignedInstallTest::cleanupTestCase() {
    // Without a prefix of the test's own, -k would end the server of the user's default prefix.
    if (!environment.contains(QStringLiteral("WINEPREFIX")))
        return;
    run(wineserver, {QStringLiteral("-k")}, environment);
    wait_for_wine();
}

// Returns 2 for missing arguments and 1 for a folder without installer or ZIP, otherwise what Qt
// Test returns.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: windows_signed_install_test RELEASE_DIR CA_FILE [QtTest arguments...]\n");
        return 2;
    }
    release_dir = QString::fromLocal8Bit(argv[1]);
    ca_file = QString::fromLocal8Bit(argv[2]);
    if (release_file(QStringLiteral("*-setup.exe")).isEmpty() ||
        release_file(QStringLiteral("*.zip")).isEmpty()) {
        std::fprintf(stderr, "No installer and ZIP in %s\n", argv[1]);
        return 1;
    }
    // Hides the two own arguments from Qt Test: {test, RELEASE_DIR, CA_FILE, -v2} with argc 4
    // becomes {test, -v2} with 2. It overwrites CA_FILE's slot, so ca_file has to be copied
    // before.
    argv[2] = argv[0];
    WindowsSignedInstallTest test;
    return QTest::qExec(&test, argc - 2, argv + 2);
}

#include "windows_signed_install_test.moc"
