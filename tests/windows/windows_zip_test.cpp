// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows ZIP as a user gets it, run under Wine: unpacked into a folder whose path holds a space and
// letters outside ASCII, started from an unrelated folder in a fresh Wine prefix on the X server that
// the test is given, with two simulated boards mapped to COM ports. The window is driven with real key
// presses through the X server (xdotool); outcomes are read from the message boxes' window titles.
#include "board_sim.h"
#include "release_driver.h"
#include "support/x11_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

using release_driver::Finished;
using release_driver::FLASH_TIMEOUT_MS;
using release_driver::OUTCOMES;
using release_driver::run;
using release_driver::STEP_TIMEOUT_MS;
using release_driver::visible_window;
using release_driver::visible_windows;

// The COM names the boards get; Wine adds its own for the machine's serial devices beside them.
const QString SAMPLE_PORT = QStringLiteral("COM7");
const QString MANUAL_PORT = QStringLiteral("COM8");
const QString CONSOLE_PORT = QStringLiteral("COM9");
const QString SECOND_CONSOLE_PORT = QStringLiteral("COM11");
// A port that opens, but where no board answers: avrdude gives up on it after about a minute.
const QString NO_BOARD_PORT = QStringLiteral("COM10");

// The title of the console that the program opens for avrdude when it has no standard error of its own.
const QString CONSOLE_TITLE = QStringLiteral("Tavrelle: avrdude.s output \\(closes with the outcome box\\)");

// The program that keeps avrdude's console once the program has left it.
const QString CONSOLE_HOLDER = QStringLiteral("tavrelle-console.exe");

// Letters of the ANSI and OEM code pages and outside them, as image paths and folder names hold them.
const QString NON_ASCII_LETTERS = QStringLiteral("Прошивки Ä – Mes outils Überprüfung");

QString the_zip() {
    return release_driver::release_file(QStringLiteral("*.zip"));
}

} // namespace

class WindowsZipTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void the_zip_carries_the_licences_of_what_it_ships_data();
    void the_zip_carries_the_licences_of_what_it_ships();
    void window_opens_with_its_title_and_size();
    void the_running_window_shows_the_exes_icon();
    void sample_from_the_library_flashes();
    void hex_chosen_by_hand_under_a_non_ascii_path_flashes();
    void started_as_explorer_starts_it_a_failed_flash_shows_avrdudes_account_beside_the_box();
    void a_successful_flash_shows_avrdudes_whole_account_beside_the_box();
    void closing_the_console_after_a_successful_flash_leaves_the_window_and_the_box();
    void a_dll_planted_in_the_working_folder_is_not_loaded_after_the_start();
    void without_avrdude_exe_the_flash_shows_error_and_its_console_leaves_the_program();
    void a_resource_base_deeper_than_avrdudes_configuration_limit_gives_a_clear_box();
    void cleanupTestCase();

private:
    Finished wine(const QStringList &arguments, int timeout_ms = STEP_TIMEOUT_MS) {
        return run(QStringLiteral("wine"), arguments, environment, timeout_ms);
    }
    Finished stop_wine() { return run(wineserver, {QStringLiteral("-k")}, environment); }
    Finished xdotool(const QStringList &arguments) { return release_driver::xdotool(arguments, environment); }
    QString window_title(const QString &window) {
        return xdotool({QStringLiteral("getwindowname"), window}).output;
    }
    // For a window that does not come: what the screen shows, and which Windows programs run.
    QString screen_and_programs() {
        QStringList titles;
        for (const QString &window : visible_windows(QStringLiteral(".*")))
            titles.append(window_title(window));
        QStringList programs;
        const Finished listed =
            run(QStringLiteral("ps"), {QStringLiteral("-eo"), QStringLiteral("pid,stat,args")}, environment);
        for (const QString &line : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.contains(QStringLiteral(".exe"), Qt::CaseInsensitive))
                programs.append(line.simplified());
        }
        return QStringLiteral("visible windows: [%1]; Windows programs: [%2]")
            .arg(titles.join(QStringLiteral(", ")), programs.join(QStringLiteral("; ")));
    }
    void keys(const QStringList &names) {
        QCOMPARE(xdotool(QStringList{QStringLiteral("key")} + names).exit_code, 0);
    }
    void type(const QString &text) {
        QCOMPARE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text})
                     .exit_code,
                 0);
    }
    // Waits for the box that ends a flash and returns its title; the box is then closed.
    QString flash_outcome() { return release_driver::flash_outcome(environment); }
    // Waits for the box that ends a flash and returns its window, or an empty string.
    QString outcome_box();
    // Closes the box with the Return key, which reaches it only when it has the keyboard.
    bool close_with_return();
    Finished probe(const QString &command, const QString &title) {
        return release_driver::probe({command, title}, environment);
    }
    // The text of the program's console, read from another program through the console API.
    QString console_text() {
        const Finished read = probe(QStringLiteral("console-text"), QStringLiteral("Tavrelle"));
        return read.exit_code == 0 ? read.output : QStringLiteral("(no console: %1)").arg(read.exit_code);
    }
    // The console's output code page and what a line of UTF-8 written into it reads back as,
    // through the console API, from a process attached to it.
    Finished console_utf8() {
        return release_driver::probe(
            {QStringLiteral("console-utf8"), QStringLiteral("Tavrelle"), NON_ASCII_LETTERS}, environment);
    }
    // Whether a Windows program of that name runs in this test's prefix. Every process that Wine starts
    // carries its prefix in its environment, so the programs of another Wine prefix on the machine (a
    // second run of the suite) are not taken for this one's.
    bool runs(const QString &program_name) {
        const QByteArray own_prefix =
            "WINEPREFIX=" + environment.value(QStringLiteral("WINEPREFIX")).toLocal8Bit();
        const QStringList processes =
            QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &process : processes) {
            QFile arguments(QStringLiteral("/proc/%1/cmdline").arg(process));
            QFile variables(QStringLiteral("/proc/%1/environ").arg(process));
            if (!arguments.open(QIODevice::ReadOnly) || !variables.open(QIODevice::ReadOnly))
                continue;
            if (QString::fromLocal8Bit(arguments.readAll()).contains(program_name, Qt::CaseInsensitive) &&
                variables.readAll().split('\0').contains(own_prefix))
                return true;
        }
        return false;
    }
    // A close of the console as a click on its close button makes a window manager send it:
    // WM_DELETE_WINDOW to the console's X window, stamped with the server's time.
    struct Close {
        xcb_window_t window = 0;
        // The X window that Wine made for the console's window, as the console's host knows it.
        xcb_window_t consoles_own = 0;
        xcb_timestamp_t time = 0;
        bool delivered = false;
    };
    Close close_console(const QString &console);
    // Whether Wine's console host took the close: Wine notes a close request's time as the user's last
    // action, in _NET_WM_USER_TIME of the window that the console's _NET_WM_USER_TIME_WINDOW names.
    bool console_host_took(const Close &close);
    // What tells a close that the program did not act on from one that never reached it.
    QString close_report(const Close &close);
    // Closes the console as its close button does, through the window manager, once avrdude has
    // ended: the console goes, and the program's window and its outcome box stay.
    void close_console_beside(const QString &box, const QString &title);
    // The console beside the box holds avrdude's whole account of a flash on the port.
    void check_whole_account(const QString &port);
    // Starts the program as Explorer does, through start.exe: with no standard handles.
    void restart_as_explorer_starts_it();
    // The same for a program started before in whichever way: every Windows program of the prefix
    // is ended first.
    void start_anew_as_explorer_starts_it(const QString &program_path);
    // Waits for the program's window, which it then drives.
    void wait_for_program_window();
    // The program's window as the X server shows it.
    QImage shown_window();
    // The same once the window has settled: unchanged across an answer of the window to a message,
    // so that a look that it was still drawing is not taken; null when it did not settle.
    QImage settled_window();
    // Makes the xdotool step, which moves the keyboard focus, and tells where the focus went. Qt
    // draws a dotted frame inside the widget that has the focus: `reached` bounds the pixels that the
    // step made darker (the frame drawn), `left` those that it made lighter (the frame taken away).
    // `look` is the window's look before the step, and then after it.
    void move_focus(const QStringList &step, QImage &look, QRect &left, QRect &reached);
    // Clicks the program's window at the point, and then takes the pointer away from what it
    // clicked, so that no widget is drawn under the pointer.
    QStringList click_at(const QPoint &point) const;
    // Ends every Windows program of the prefix, and its server.
    void end_every_program();
    // Starts the program as the test's first start does, with the folder elsewhere as its working
    // folder and a pipe as its output, once every Windows program of the prefix has ended.
    void start_anew_in_the_working_folder(const QString &program_path);
    // Selects the port and the sample folder (a name without spaces: space opens a combo box's list),
    // whose first image is then chosen, and presses FLASH.
    void flash_sample(const QString &port, const QString &folder);
    // The board's flash holds one of the images (a folder's first image is the file system's choice).
    void check_flash(BoardSim &board, const QStringList &images);

    QTemporaryDir dir;
    QString wineserver;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString manual_image;
    std::unique_ptr<BoardSim> sample_board;
    std::unique_ptr<BoardSim> manual_board;
    std::unique_ptr<BoardSim> console_board;
    std::unique_ptr<BoardSim> second_console_board;
    QString executable;
    QString elsewhere;
    QProcess program;
    QString tavrelle_window;
};

void WindowsZipTest::initTestCase() {
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    wineserver = release_driver::find_wineserver();
    QVERIFY2(!wineserver.isEmpty(), "no wineserver");

    const QString unpacked = dir.filePath(QStringLiteral("Programme für Tavrelle"));
    QVERIFY(QDir().mkpath(unpacked));
    const Finished unzip =
        run(QStringLiteral("unzip"), {QStringLiteral("-q"), the_zip(), QStringLiteral("-d"), unpacked},
            environment);
    QVERIFY2(unzip.exit_code == 0, qPrintable(unzip.output));
    const QStringList executables =
        QDir(unpacked).entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(executables.size(), 1);
    executable = unpacked + QLatin1Char('/') + executables.first() + QStringLiteral("/tavrelle.exe");
    QVERIFY2(QFile::exists(executable), qPrintable(executable));

    // A folder that holds neither avrdude nor a library: the program must find its own beside itself.
    elsewhere = dir.filePath(QStringLiteral("Прошивки 🙂 ёж"));
    QVERIFY(QDir().mkpath(elsewhere));
    manual_image = elsewhere + QStringLiteral("/blink.hex");
    QVERIFY(QFile::copy(QStringLiteral(SAMPLES_DIR "/Blink Fast/blink_100ms.hex"), manual_image));

    const QString prefix_made =
        release_driver::make_prefix(dir.filePath(QStringLiteral("wine-prefix")), environment);
    QVERIFY2(prefix_made.isEmpty(), qPrintable(prefix_made));

    sample_board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    manual_board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    QVERIFY2(sample_board->start(), qPrintable(sample_board->error()));
    QVERIFY2(manual_board->start(), qPrintable(manual_board->error()));
    console_board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    QVERIFY2(console_board->start(), qPrintable(console_board->error()));
    second_console_board = std::make_unique<BoardSim>(QStringLiteral(BOARD_SIM_EXECUTABLE));
    QVERIFY2(second_console_board->start(), qPrintable(second_console_board->error()));
    QFile ports(dir.filePath(QStringLiteral("ports.reg")));
    QVERIFY(ports.open(QIODevice::WriteOnly));
    ports.write(QStringLiteral("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n\"%1\"=\"%2\"\n\"%"
                               "3\"=\"%4\"\n\"%5\"=\"%6\"\n\"%7\"=\"%8\"\n\"%9\"=\"/dev/ptmx\"\n")
                    .arg(SAMPLE_PORT, sample_board->port(), MANUAL_PORT, manual_board->port(), CONSOLE_PORT,
                         console_board->port(), SECOND_CONSOLE_PORT, second_console_board->port(),
                         NO_BOARD_PORT)
                    .toUtf8());
    ports.close();
    const Finished mapped = wine({QStringLiteral("regedit"), QStringLiteral("/S"), ports.fileName()});
    QVERIFY2(mapped.exit_code == 0, qPrintable(mapped.output));
    // Wine reads the port mapping when its server starts.
    QCOMPARE(stop_wine().exit_code, 0);

    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(elsewhere);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral("wine"), {executable});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
}

void WindowsZipTest::the_zip_carries_the_licences_of_what_it_ships_data() {
    // A binary, a mark that shows the licensed code inside it ("" for the binary as a whole), the
    // licence file beside it and what that file must hold.
    QTest::addColumn<QString>("binary");
    QTest::addColumn<QByteArray>("mark");
    QTest::addColumn<QString>("licence");
    QTest::addColumn<QByteArray>("holds");
    const QByteArray whole;
    const QString third_party = QStringLiteral("licenses/Qt-third-party.txt");
    QTest::newRow("Tavrelle") << "tavrelle.exe" << whole << "LICENSE.txt"
                              << QByteArray("Version 3, 29 June 2007");
    QTest::newRow("Qt") << "Qt6Core.dll" << whole << "licenses/Qt-LGPL-3.0.txt"
                        << QByteArray("GNU LESSER GENERAL PUBLIC LICENSE");
    QTest::newRow("the GPL under Qt's LGPL")
        << "Qt6Core.dll" << whole << "licenses/Qt-GPL-3.0.txt" << QByteArray("Version 3, 29 June 2007");
    QTest::newRow("avrdude") << "avrdude/avrdude.exe" << whole << "licenses/avrdude-GPL-2.0.txt"
                             << QByteArray("Version 2, June 1991");
    QTest::newRow("C++ runtime") << "libstdc++-6.dll" << whole
                                 << "licenses/gcc-mingw-w64-x86-64-posix-runtime-copyright.txt"
                                 << QByteArray("GCC RUNTIME LIBRARY EXCEPTION");
    QTest::newRow("thread runtime") << "libwinpthread-1.dll" << whole
                                    << "licenses/mingw-w64-x86-64-dev-copyright.txt"
                                    << QByteArray("mingw-w64-libraries/winpthreads");
    QTest::newRow("zlib") << "Qt6Core.dll" << QByteArray(" inflate 1.") << third_party
                          << QByteArray("---- src/3rdparty/zlib/LICENSE ----");
    QTest::newRow("PCRE2") << "Qt6Core.dll" << QByteArray("PCRE2") << third_party
                           << QByteArray("---- src/3rdparty/pcre2/LICENCE ----");
    QTest::newRow("libpng") << "Qt6Gui.dll" << QByteArray("libpng version 1.") << third_party
                            << QByteArray("---- src/3rdparty/libpng/LICENSE ----");
    QTest::newRow("HarfBuzz") << "Qt6Gui.dll" << QByteArray("harfbuzz") << third_party
                              << QByteArray("---- src/3rdparty/harfbuzz-ng/COPYING ----");
    QTest::newRow("FreeType") << "Qt6Gui.dll" << QByteArray("FreeType") << third_party
                              << QByteArray("---- src/3rdparty/freetype/docs/FTL.TXT ----");
    // FreeType's licence asks for this credit in the documentation.
    QTest::newRow("FreeType's credit") << "Qt6Gui.dll" << QByteArray("FreeType") << "README.txt"
                                       << QByteArray("Portions of this software are copyright (C) 2022 "
                                                     "The FreeType Project (www.freetype.org).");
}

void WindowsZipTest::the_zip_carries_the_licences_of_what_it_ships() {
    QFETCH(QString, binary);
    QFETCH(QByteArray, mark);
    QFETCH(QString, licence);
    QFETCH(QByteArray, holds);
    const QString root = QFileInfo(executable).absolutePath() + QLatin1Char('/');
    QFile shipped(root + binary);
    QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(shipped.fileName()));
    if (!mark.isEmpty())
        QVERIFY2(shipped.readAll().contains(mark), qPrintable(binary + QStringLiteral(" lacks ") + mark));
    QFile text(root + licence);
    QVERIFY2(text.open(QIODevice::ReadOnly), qPrintable(text.fileName()));
    QVERIFY2(text.readAll().simplified().contains(holds.simplified()),
             qPrintable(licence + QStringLiteral(" lacks ") + holds));
}

void WindowsZipTest::window_opens_with_its_title_and_size() {
    QVERIFY2(QTest::qWaitFor(
                 [&] { return !(tavrelle_window = visible_window(QStringLiteral("Tavrelle"))).isEmpty(); },
                 STEP_TIMEOUT_MS),
             qPrintable(QStringLiteral("no Tavrelle window; the program's output: ") +
                        QString::fromUtf8(program.readAll()) + QStringLiteral("; ") + screen_and_programs()));
    QCOMPARE(window_title(tavrelle_window), QStringLiteral("Tavrelle"));
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), tavrelle_window}).output;
    QVERIFY2(geometry.contains(QStringLiteral("Geometry: 380x380")), qPrintable(geometry));
}

// Wine makes the X window's _NET_WM_ICON from the window's icon, which Qt loads from the exe's icon
// resource of the name it looks for; without it, Windows' generic icon.
void WindowsZipTest::the_running_window_shows_the_exes_icon() {
    QVERIFY(!tavrelle_window.isEmpty());
    // The exe's own 32 x 32 image, the size Windows gives a window's large icon at 100 % scaling.
    const QString icons = dir.filePath(QStringLiteral("icons"));
    QVERIFY(QDir().mkpath(icons));
    const Finished group = run(QStringLiteral("wrestool"),
                               {QStringLiteral("--extract"), QStringLiteral("--type=group_icon"),
                                QStringLiteral("--output=") + icons, executable},
                               environment);
    QVERIFY2(group.exit_code == 0, qPrintable(group.output));
    const QStringList groups = QDir(icons).entryList({QStringLiteral("*.ico")});
    QCOMPARE(groups.size(), 1);
    const Finished image =
        run(QStringLiteral("icotool"),
            {QStringLiteral("--extract"), QStringLiteral("--width=32"), QStringLiteral("--height=32"),
             QStringLiteral("--output=") + icons, icons + QLatin1Char('/') + groups.first()},
            environment);
    QVERIFY2(image.exit_code == 0, qPrintable(image.output));
    const QStringList pngs = QDir(icons).entryList({QStringLiteral("*.png")});
    QCOMPARE(pngs.size(), 1);
    const QImage expected =
        QImage(icons + QLatin1Char('/') + pngs.first()).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(expected.size(), QSize(32, 32));

    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    QVERIFY(!xcb_connection_has_error(x));
    const auto cookie = xcb_get_property(x, 0, tavrelle_window.toUInt(), x11::atom(x, "_NET_WM_ICON"),
                                         XCB_ATOM_CARDINAL, 0, 1 << 20);
    const x11::Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(x, cookie, nullptr), &std::free);
    QVERIFY2(reply && reply->format == 32, "the window has no _NET_WM_ICON");
    const auto *values = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    // Images one after the other, each its width, its height and its pixels as ARGB.
    QImage shown;
    QStringList sizes;
    for (int at = 0; at + 2 <= count;) {
        const int width = int(values[at]);
        const int height = int(values[at + 1]);
        sizes.append(QStringLiteral("%1x%2").arg(width).arg(height));
        if (width == 32 && height == 32 && at + 2 + 32 * 32 <= count) {
            shown = QImage(32, 32, QImage::Format_ARGB32);
            for (int y = 0; y < 32; ++y) {
                for (int x_at = 0; x_at < 32; ++x_at)
                    shown.setPixel(x_at, y, values[at + 2 + y * 32 + x_at]);
            }
        }
        at += 2 + width * height;
    }
    xcb_disconnect(x);
    QVERIFY2(!shown.isNull(), qPrintable(QStringLiteral("no 32 x 32 image in _NET_WM_ICON: ") +
                                         sizes.join(QStringLiteral(", "))));
    // A pixel that is wholly transparent shows nothing, whatever colour it carries.
    int differing = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x_at = 0; x_at < 32; ++x_at) {
            const QRgb want = expected.pixel(x_at, y);
            const QRgb got = shown.pixel(x_at, y);
            if (want != got && (qAlpha(want) != 0 || qAlpha(got) != 0))
                ++differing;
        }
    }
    QVERIFY2(differing == 0,
             qPrintable(QStringLiteral("%1 of 1024 pixels differ from the exe's icon").arg(differing)));
}

void WindowsZipTest::flash_sample(const QString &port, const QString &folder) {
    const QString failed = release_driver::flash_sample(tavrelle_window, port, folder, environment);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void WindowsZipTest::check_flash(BoardSim &board, const QStringList &images) {
    QVERIFY2(board.stop(), qPrintable(board.error()));
    QStringList differences;
    for (const QString &image : images) {
        QString error;
        const QByteArray expected = expected_flash(image, &error);
        QVERIFY2(!expected.isEmpty(), qPrintable(error));
        const QString difference = flash_difference(board.flash_dump(), expected);
        if (difference.isEmpty())
            return;
        differences.append(image + QStringLiteral(": ") + difference);
    }
    QFAIL(qPrintable(differences.join(QLatin1Char('\n'))));
}

void WindowsZipTest::sample_from_the_library_flashes() {
    QVERIFY(!tavrelle_window.isEmpty());
    flash_sample(SAMPLE_PORT, QStringLiteral("Large"));
    QCOMPARE(flash_outcome(), QStringLiteral("Success"));
    check_flash(*sample_board, {QStringLiteral(SAMPLES_DIR "/Large/blink_200ms_32k.hex")});
    // The program's output is a pipe here, so avrdude writes into it instead of a console of its own.
    const QString output = QString::fromUtf8(program.readAll());
    QVERIFY2(output.contains(QStringLiteral("33120 bytes of flash verified")), qPrintable(output));
}

// Letters outside the keyboard map do not reliably reach Wine through the X server, so the file dialog
// is left to open in the working directory, whose path holds them, and only the file's name is typed.
void WindowsZipTest::hex_chosen_by_hand_under_a_non_ascii_path_flashes() {
    QVERIFY(!tavrelle_window.isEmpty());
    // The focus is back on FLASH.
    keys(QStringList(6, QStringLiteral("shift+Tab")));
    type(MANUAL_PORT);
    keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
          QStringLiteral("Tab"), QStringLiteral("space")});
    QVERIFY2(QTest::qWaitFor([&] { return !visible_window(QStringLiteral("Select HEX file")).isEmpty(); },
                             STEP_TIMEOUT_MS),
             "no file dialog");
    type(QFileInfo(manual_image).fileName());
    keys({QStringLiteral("Return")});
    QVERIFY2(QTest::qWaitFor([&] { return visible_window(QStringLiteral("Select HEX file")).isEmpty(); },
                             STEP_TIMEOUT_MS),
             "the file dialog did not take the typed name");
    keys({QStringLiteral("Tab"), QStringLiteral("space")});
    QCOMPARE(flash_outcome(), QStringLiteral("Success"));
    check_flash(*manual_board, {manual_image});
}

QString WindowsZipTest::outcome_box() {
    QString box;
    return QTest::qWaitFor([&] { return !(box = visible_window(OUTCOMES)).isEmpty(); }, FLASH_TIMEOUT_MS)
               ? box
               : QString();
}

bool WindowsZipTest::close_with_return() {
    return xdotool({QStringLiteral("key"), QStringLiteral("Return")}).exit_code == 0 &&
           QTest::qWaitFor([&] { return visible_window(OUTCOMES).isEmpty(); }, STEP_TIMEOUT_MS);
}

void WindowsZipTest::restart_as_explorer_starts_it() {
    program.kill();
    program.waitForFinished();
    QVERIFY(QTest::qWaitFor([&] { return visible_window(QStringLiteral("Tavrelle")).isEmpty(); },
                            STEP_TIMEOUT_MS));
    const Finished started =
        run(QStringLiteral("wine"), {QStringLiteral("start"), QStringLiteral("/unix"), executable},
            environment, STEP_TIMEOUT_MS, elsewhere);
    QVERIFY2(started.exit_code == 0, qPrintable(started.output));
    wait_for_program_window();
}

WindowsZipTest::Close WindowsZipTest::close_console(const QString &console) {
    Close close;
    close.window = console.toUInt();
    const Finished own = probe(QStringLiteral("x-window"), window_title(console));
    close.consoles_own = own.exit_code == 0 ? own.output.toUInt() : 0;
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(x)) {
        close.time = x11::server_time(x);
        close.delivered =
            x11::send_protocol_message(x, close.window, x11::atom(x, "WM_DELETE_WINDOW"), close.time);
    }
    xcb_disconnect(x);
    return close;
}

bool WindowsZipTest::console_host_took(const Close &close) {
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    const xcb_window_t time_window = x11::property_value(x, close.window, "_NET_WM_USER_TIME_WINDOW");
    const bool took = time_window != 0 && close.time != 0 &&
                      x11::property_value(x, time_window, "_NET_WM_USER_TIME") == close.time;
    xcb_disconnect(x);
    return took;
}

QString WindowsZipTest::close_report(const Close &close) {
    const QString title = window_title(QString::number(close.window));
    const int enabled = probe(QStringLiteral("enabled"), title).exit_code;
    return QStringLiteral("the close, stamped %1, went to X window %2 and the X server %3 it; the "
                          "console's window is X window %4, %5; its host %6 the close; its holder %7")
        .arg(QString::number(close.time), QString::number(close.window),
             QLatin1String(close.delivered ? "delivered" : "did not deliver"),
             QString::number(close.consoles_own),
             QLatin1String(enabled == 0   ? "enabled"
                           : enabled == 1 ? "disabled"
                                          : "not found by its title"),
             QLatin1String(console_host_took(close) ? "took" : "never took"),
             QLatin1String(runs(CONSOLE_HOLDER) ? "still runs" : "has ended"));
}

void WindowsZipTest::close_console_beside(const QString &box, const QString &title) {
    const QString console = visible_window(CONSOLE_TITLE);
    QVERIFY2(!console.isEmpty(), "no console beside the box");
    // Disabled while avrdude ran, it takes input again.
    QCOMPARE(probe(QStringLiteral("enabled"), window_title(console)).exit_code, 0);
    // What keeps the program from going with the console, whenever that goes: the program is attached
    // to none. A program that is would end a moment after the console, maybe after the looks below.
    QVERIFY2(probe(QStringLiteral("has-console"), QStringLiteral("Tavrelle")).exit_code == 1,
             "the program is still attached to the console");
    const Close close = close_console(console);
    QVERIFY2(close.delivered && close.window == close.consoles_own, qPrintable(close_report(close)));
    QVERIFY2(QTest::qWaitFor([&] { return visible_window(CONSOLE_TITLE).isEmpty(); }, STEP_TIMEOUT_MS),
             qPrintable(QStringLiteral("the console did not close; ") + close_report(close) +
                        QStringLiteral("; ") + screen_and_programs()));
    QVERIFY2(QTest::qWaitFor([&] { return !runs(CONSOLE_HOLDER); }, STEP_TIMEOUT_MS),
             "the console's holder stayed");
    // Its window and the box are there, and it still answers once the box is closed (below).
    QCOMPARE(visible_window(QStringLiteral("Tavrelle")), tavrelle_window);
    QCOMPARE(visible_window(OUTCOMES), box);
    QCOMPARE(window_title(box), title);
    QVERIFY(runs(QStringLiteral("tavrelle.exe")));
}

// The user watches avrdude's console while the flash runs, clicks the window and tries to close the
// console; once it has failed, avrdude's reason is there to read and copy, beside the box, and the
// console can be closed without the program.
void WindowsZipTest::started_as_explorer_starts_it_a_failed_flash_shows_avrdudes_account_beside_the_box() {
    restart_as_explorer_starts_it();
    // Where the window draws Refresh COM and FLASH, from the frame of the keyboard focus: it starts on
    // the port list, and Tab takes it to Refresh COM, the folder list, the image list, Reload Firmware,
    // Browse HEX Manually and FLASH.
    QCOMPARE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), tavrelle_window}).exit_code,
             0);
    QVERIFY2(QTest::qWaitFor(
                 [&] { return probe(QStringLiteral("active"), QStringLiteral("Tavrelle")).exit_code == 0; },
                 STEP_TIMEOUT_MS),
             "the window never became the one that takes the keyboard");
    QImage look = settled_window();
    QVERIFY2(!look.isNull(), "the window did not settle");
    QRect port_list;
    QRect refresh;
    move_focus({QStringLiteral("key"), QStringLiteral("Tab")}, look, port_list, refresh);
    QRect left;
    QRect flash;
    for (int step = 0; step < 5; ++step)
        move_focus({QStringLiteral("key"), QStringLiteral("Tab")}, look, left, flash);
    if (QTest::currentTestFailed())
        return;
    qInfo() << "in the window: Refresh COM's focus frame at" << refresh << "and FLASH's at" << flash;
    QVERIFY2(refresh.bottom() < flash.top() && port_list.bottom() < refresh.top(),
             qPrintable(QStringLiteral("the port list, Refresh COM and FLASH are not one below the other")));

    // A click on Refresh COM lands on it: the focus goes there from FLASH.
    QRect clicked_away;
    QRect clicked;
    move_focus(click_at(refresh.center()), look, clicked_away, clicked);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(clicked == refresh && clicked_away == flash,
             qPrintable(QStringLiteral("the click on Refresh COM at (%1, %2) took the focus from %3 to %4")
                            .arg(refresh.center().x())
                            .arg(refresh.center().y())
                            .arg(QDebug::toString(clicked_away), QDebug::toString(clicked))));
    // The port and the sample folder are chosen with the keyboard, and a click on FLASH starts the
    // flash. The next test picks Blink, which typing its name again would not.
    move_focus({QStringLiteral("key"), QStringLiteral("shift+Tab")}, look, left, clicked);
    QCOMPARE(clicked, port_list);
    type(NO_BOARD_PORT);
    keys({QStringLiteral("Tab"), QStringLiteral("Tab")});
    type(QStringLiteral("Large"));
    QCOMPARE(xdotool(click_at(flash.center())).exit_code, 0);
    QString console;
    QVERIFY2(QTest::qWaitFor([&] { return !(console = visible_window(CONSOLE_TITLE)).isEmpty(); },
                             STEP_TIMEOUT_MS),
             qPrintable(QStringLiteral("the click on FLASH at (%1, %2) started no flash")
                            .arg(flash.center().x())
                            .arg(flash.center().y())));

    // Windows' hung-window test, as Windows makes it before it marks a window "Not Responding".
    QStringList answers;
    for (int n = 0; n < 3; ++n) {
        const Finished answered = probe(QStringLiteral("answers"), QStringLiteral("Tavrelle"));
        QVERIFY2(answered.exit_code == 0,
                 qPrintable(QStringLiteral("no answer within 2 s (exit code %1): %2")
                                .arg(QString::number(answered.exit_code), answered.output)));
        answers.append(answered.output);
    }
    qInfo() << "the window answered WM_NULL during the flash in (ms):" << answers;
    // The same clicks on FLASH and on Refresh COM, and one on the console's close button.
    for (const QPoint &point : {flash.center(), refresh.center()})
        QCOMPARE(xdotool(click_at(point)).exit_code, 0);
    // The close reaches the console's host, which refuses it: the console stays (below).
    const Close refused = close_console(console);
    QVERIFY2(refused.delivered && refused.window == refused.consoles_own, qPrintable(close_report(refused)));
    QVERIFY2(QTest::qWaitFor([&] { return console_host_took(refused); }, STEP_TIMEOUT_MS),
             qPrintable(close_report(refused)));

    const QString box = outcome_box();
    QVERIFY2(!box.isEmpty(), "no outcome box");
    QCOMPARE(window_title(box), QStringLiteral("Flashing Failed"));
    QVERIFY(!visible_window(CONSOLE_TITLE).isEmpty());
    const QString text = console_text();
    QVERIFY2(text.contains(QStringLiteral("timeout communicating with programmer")) &&
                 text.contains(QStringLiteral("unable to open programmer wiring on port ") + NO_BOARD_PORT),
             qPrintable(text));
    // One run of avrdude: the clicks during the flash started none.
    QCOMPARE(text.count(QStringLiteral("avrdude done.")), 1);

    // The console decodes what avrdude writes as UTF-8, the code page of avrdude's manifest. Wine's C
    // runtime would write each byte of a letter to the console as a letter of its own whatever the
    // code page, so the code page itself is read, and a WriteFile of UTF-8 into it.
    const Finished utf8 = console_utf8();
    QVERIFY2(utf8.exit_code == 0, qPrintable(QStringLiteral("(no console: %1)").arg(utf8.exit_code)));
    const QStringList lines = utf8.output.split(QRegularExpression(QStringLiteral("\r?\n")));
    QCOMPARE(lines, QStringList({QStringLiteral("65001"), NON_ASCII_LETTERS}));

    close_console_beside(box, QStringLiteral("Flashing Failed"));
    QVERIFY2(close_with_return(), "the box did not have the keyboard");
    QVERIFY(!visible_window(QStringLiteral("Tavrelle")).isEmpty());
    QVERIFY(visible_window(OUTCOMES).isEmpty());
}

void WindowsZipTest::a_successful_flash_shows_avrdudes_whole_account_beside_the_box() {
    QVERIFY(!tavrelle_window.isEmpty());
    // Wine's console draws avrdude's progress slowly: a 32 KiB image would take over a minute.
    keys(QStringList(6, QStringLiteral("shift+Tab")));
    flash_sample(CONSOLE_PORT, QStringLiteral("Blink"));
    const QString box = outcome_box();
    QVERIFY2(!box.isEmpty(), "no outcome box");
    QCOMPARE(window_title(box), QStringLiteral("Success"));
    check_whole_account(CONSOLE_PORT);
    // The console goes with the box, and its holder with it.
    QVERIFY2(close_with_return(), "the box did not have the keyboard");
    QVERIFY(QTest::qWaitFor([&] { return visible_window(CONSOLE_TITLE).isEmpty(); }, STEP_TIMEOUT_MS));
    QVERIFY(QTest::qWaitFor([&] { return !runs(CONSOLE_HOLDER); }, STEP_TIMEOUT_MS));
    check_flash(*console_board, {QStringLiteral(SAMPLES_DIR "/Blink/blink_250ms.hex"),
                                 QStringLiteral(SAMPLES_DIR "/Blink/blink_500ms.hex"),
                                 QStringLiteral(SAMPLES_DIR "/Blink/blink_1000ms.hex")});
}

// The third flash of the program's run, with the image that the last one chose.
void WindowsZipTest::closing_the_console_after_a_successful_flash_leaves_the_window_and_the_box() {
    QVERIFY(!tavrelle_window.isEmpty());
    QCOMPARE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), tavrelle_window}).exit_code,
             0);
    keys(QStringList(6, QStringLiteral("shift+Tab")));
    type(SECOND_CONSOLE_PORT);
    keys(QStringList(6, QStringLiteral("Tab")) << QStringLiteral("space"));
    const QString box = outcome_box();
    QVERIFY2(!box.isEmpty(), "no outcome box");
    QCOMPARE(window_title(box), QStringLiteral("Success"));
    check_whole_account(SECOND_CONSOLE_PORT);
    close_console_beside(box, QStringLiteral("Success"));
    QVERIFY2(close_with_return(), "the box did not have the keyboard");
    QVERIFY(visible_window(OUTCOMES).isEmpty());
    QVERIFY(!visible_window(QStringLiteral("Tavrelle")).isEmpty());
    check_flash(*second_console_board, {QStringLiteral(SAMPLES_DIR "/Blink/blink_250ms.hex"),
                                        QStringLiteral(SAMPLES_DIR "/Blink/blink_500ms.hex"),
                                        QStringLiteral(SAMPLES_DIR "/Blink/blink_1000ms.hex")});
}

void WindowsZipTest::check_whole_account(const QString &port) {
    const QString text = console_text();
    // From avrdude's first line to its last, once: the console is this flash's alone.
    QVERIFY2(text.count(QStringLiteral("avrdude: Version " AVRDUDE_VERSION)) == 1 &&
                 text.contains(QStringLiteral("Using Port                    : ") + port) &&
                 text.contains(QStringLiteral("bytes of flash verified")) &&
                 text.count(QStringLiteral("avrdude done.")) == 1,
             qPrintable(text));
}

void WindowsZipTest::wait_for_program_window() {
    QVERIFY2(QTest::qWaitFor(
                 [&] { return !(tavrelle_window = visible_window(QStringLiteral("Tavrelle"))).isEmpty(); },
                 STEP_TIMEOUT_MS),
             qPrintable(QStringLiteral("no Tavrelle window; ") + screen_and_programs()));
}

QImage WindowsZipTest::shown_window() {
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    const xcb_window_t window = tavrelle_window.toUInt();
    const x11::Owned<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr), &std::free);
    QImage shown;
    if (geometry) {
        const x11::Owned<xcb_get_image_reply_t> image(
            xcb_get_image_reply(x,
                                xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                                              geometry->height, ~0u),
                                nullptr),
            &std::free);
        // The test's X server has a depth of 24 in 32-bit pixels.
        if (image && xcb_get_image_data_length(image.get()) == geometry->width * geometry->height * 4)
            shown = QImage(xcb_get_image_data(image.get()), geometry->width, geometry->height,
                           geometry->width * 4, QImage::Format_RGB32)
                        .copy();
    }
    xcb_disconnect(x);
    return shown;
}

QImage WindowsZipTest::settled_window() {
    QImage before = shown_window();
    QImage after;
    const bool settled = QTest::qWaitFor(
        [&] {
            if (probe(QStringLiteral("answers"), QStringLiteral("Tavrelle")).exit_code != 0)
                return false;
            after = shown_window();
            if (!after.isNull() && after == before)
                return true;
            before = after;
            return false;
        },
        STEP_TIMEOUT_MS);
    return settled ? after : QImage();
}

void WindowsZipTest::move_focus(const QStringList &step, QImage &look, QRect &left, QRect &reached) {
    const QImage before = look;
    QCOMPARE(xdotool(step).exit_code, 0);
    const auto moved = [&] {
        if (shown_window() == before)
            return false;
        look = settled_window();
        left = QRect();
        reached = QRect();
        if (look.size() != before.size())
            return false;
        for (int y = 0; y < look.height(); ++y) {
            for (int x = 0; x < look.width(); ++x) {
                const int was = qGray(before.pixel(x, y));
                const int is = qGray(look.pixel(x, y));
                if (is > was)
                    left |= QRect(x, y, 1, 1);
                else if (is < was)
                    reached |= QRect(x, y, 1, 1);
            }
        }
        return !left.isEmpty() && !reached.isEmpty();
    };
    QVERIFY2(
        QTest::qWaitFor(moved, STEP_TIMEOUT_MS),
        qPrintable(QStringLiteral("\"xdotool %1\" moved no focus in the window (%2 lighter, %3 darker)")
                       .arg(step.join(QLatin1Char(' ')), QDebug::toString(left), QDebug::toString(reached))));
}

QStringList WindowsZipTest::click_at(const QPoint &point) const {
    // The window's corner is its margin, where no widget is.
    return {QStringLiteral("mousemove"),
            QStringLiteral("--window"),
            tavrelle_window,
            QString::number(point.x()),
            QString::number(point.y()),
            QStringLiteral("click"),
            QStringLiteral("1"),
            QStringLiteral("mousemove"),
            QStringLiteral("--window"),
            tavrelle_window,
            QStringLiteral("0"),
            QStringLiteral("0")};
}

void WindowsZipTest::end_every_program() {
    program.kill();
    program.waitForFinished();
    // A server with no program left may have ended by itself already, which -k then reports.
    stop_wine();
    QCOMPARE(run(wineserver, {QStringLiteral("-w")}, environment).exit_code, 0);
    QVERIFY(QTest::qWaitFor([&] { return visible_window(QStringLiteral("Tavrelle")).isEmpty(); },
                            STEP_TIMEOUT_MS));
}

void WindowsZipTest::start_anew_in_the_working_folder(const QString &program_path) {
    end_every_program();
    program.setWorkingDirectory(elsewhere);
    program.start(QStringLiteral("wine"), {program_path});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    wait_for_program_window();
}

void WindowsZipTest::start_anew_as_explorer_starts_it(const QString &program_path) {
    end_every_program();
    const Finished started =
        run(QStringLiteral("wine"), {QStringLiteral("start"), QStringLiteral("/unix"), program_path},
            environment, STEP_TIMEOUT_MS, elsewhere);
    QVERIFY2(started.exit_code == 0, qPrintable(started.output));
    wait_for_program_window();
}

// A late LoadLibrary of a name, as Qt's and Windows' own libraries make, made in the running program;
// the working folder (elsewhere) holds a DLL of that name, a copy of one that the ZIP ships.
void WindowsZipTest::a_dll_planted_in_the_working_folder_is_not_loaded_after_the_start() {
    // Started by start.exe, a program gets its own folder as its working folder.
    start_anew_in_the_working_folder(executable);
    const QString planted = elsewhere + QStringLiteral("/tavrelle-planted.dll");
    QFile::remove(planted);
    QVERIFY(
        QFile::copy(QFileInfo(executable).absolutePath() + QStringLiteral("/libwinpthread-1.dll"), planted));
    const auto load = [&](const QString &name) {
        return release_driver::probe({QStringLiteral("load-library"), QStringLiteral("Tavrelle"), name},
                                     environment);
    };
    const Finished by_name = load(QStringLiteral("tavrelle-planted.dll"));
    QVERIFY2(by_name.exit_code == 1,
             qPrintable(QStringLiteral("exit code %1: %2").arg(by_name.exit_code).arg(by_name.output)));
    // The same DLL, named by its path, loads: the program did make the call, and the DLL is one.
    const Finished by_path = load(QStringLiteral("Z:") + QDir::toNativeSeparators(planted));
    QVERIFY2(by_path.exit_code == 0,
             qPrintable(QStringLiteral("exit code %1: %2").arg(by_path.exit_code).arg(by_path.output)));
}

// An unpack that lost avrdude.exe: the console comes up, the start fails with "Error". Closing the
// console beside the box leaves the program and the box; a console left open goes with the box.
void WindowsZipTest::without_avrdude_exe_the_flash_shows_error_and_its_console_leaves_the_program() {
    start_anew_as_explorer_starts_it(executable);
    const QString avrdude = QFileInfo(executable).absolutePath() + QStringLiteral("/avrdude/avrdude.exe");
    const QString put_aside = avrdude + QStringLiteral(".aside");
    QVERIFY(QFile::rename(avrdude, put_aside));
    const auto put_back = qScopeGuard([&] { QFile::rename(put_aside, avrdude); });

    flash_sample(NO_BOARD_PORT, QStringLiteral("Large"));
    QString box = outcome_box();
    QVERIFY2(!box.isEmpty(), "no outcome box");
    QCOMPARE(window_title(box), QStringLiteral("Error"));
    close_console_beside(box, QStringLiteral("Error"));
    QVERIFY2(close_with_return(), "the box did not have the keyboard");
    QVERIFY(!visible_window(QStringLiteral("Tavrelle")).isEmpty());

    // The focus is back on FLASH.
    QCOMPARE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), tavrelle_window}).exit_code,
             0);
    keys({QStringLiteral("space")});
    box = outcome_box();
    QVERIFY2(!box.isEmpty(), "no outcome box");
    QCOMPARE(window_title(box), QStringLiteral("Error"));
    QVERIFY(!visible_window(CONSOLE_TITLE).isEmpty());
    QVERIFY2(probe(QStringLiteral("has-console"), QStringLiteral("Tavrelle")).exit_code == 1,
             "the program is still attached to the console");
    QVERIFY2(close_with_return(), "the box did not have the keyboard");
    QVERIFY2(QTest::qWaitFor([&] { return visible_window(CONSOLE_TITLE).isEmpty(); }, STEP_TIMEOUT_MS),
             qPrintable(QStringLiteral("the console stayed; ") + screen_and_programs()));
    QVERIFY(QTest::qWaitFor([&] { return !runs(CONSOLE_HOLDER); }, STEP_TIMEOUT_MS));
    QVERIFY(!visible_window(QStringLiteral("Tavrelle")).isEmpty());
}

// avrdude keeps 259 bytes of its configuration path, in UTF-8: a folder of Cyrillic letters, two bytes
// each, takes the path past that while the program's own path stays well within what Windows starts.
void WindowsZipTest::a_resource_base_deeper_than_avrdudes_configuration_limit_gives_a_clear_box() {
    const QString zip_folder = QFileInfo(executable).dir().dirName();
    const QString fixed = QStringLiteral("Z:") + dir.path() + QStringLiteral("/deep/") + zip_folder +
                          QStringLiteral("/avrdude/avrdude.conf");
    const qsizetype letters = (280 - fixed.toUtf8().size()) / 2 + 1;
    const QString deep = dir.filePath(QStringLiteral("deep/") + QString(letters, u'Д'));
    QVERIFY(QDir().mkpath(deep));
    const Finished unzip = run(QStringLiteral("unzip"),
                               {QStringLiteral("-q"), the_zip(), QStringLiteral("-d"), deep}, environment);
    QVERIFY2(unzip.exit_code == 0, qPrintable(unzip.output));
    const QString deep_executable = deep + QLatin1Char('/') + zip_folder + QStringLiteral("/tavrelle.exe");
    const QString config =
        QStringLiteral("Z:") + deep + QLatin1Char('/') + zip_folder + QStringLiteral("/avrdude/avrdude.conf");
    QVERIFY2(config.toUtf8().size() > 259 && deep_executable.size() + 2 < 200, qPrintable(config));

    start_anew_in_the_working_folder(deep_executable);
    flash_sample(NO_BOARD_PORT, QStringLiteral("Large"));
    const QString box = outcome_box();
    QVERIFY2(!box.isEmpty(), "no outcome box");
    QCOMPARE(window_title(box), QStringLiteral("Error"));
    QVERIFY2(close_with_return(), "the box did not have the keyboard");
    // avrdude never ran: it would have written its account into the program's output, a pipe here.
    const QString output = QString::fromUtf8(program.readAll());
    QVERIFY2(!output.contains(QStringLiteral("avrdude")), qPrintable(output));
}

void WindowsZipTest::cleanupTestCase() {
    if (!environment.contains(QStringLiteral("WINEPREFIX")))
        return;
    program.kill();
    program.waitForFinished();
    stop_wine();
    run(wineserver, {QStringLiteral("-w")}, environment);
}

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (the_zip().isEmpty()) {
        std::fprintf(stderr, "No single ZIP in %s: run scripts/build-windows.sh first.\n", WINDOWS_BUILD_DIR);
        return 77;
    }
    WindowsZipTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "windows_zip_test.moc"
