// SPDX-License-Identifier: GPL-3.0-or-later
#include "avrdude_run.h"
#include "support/pty.h"
#include "support/stand_in_base.h"
#include "support/stream_identity.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

using namespace temp_tree;

namespace {

// A path as the user reads it in a box: with the platform's own separators.
QString shown(const QString &path) {
    // Linux gets the path back unchanged, while Windows gets each slash turned into a backslash,
    // so one expected text serves both platforms.
    return QDir::toNativeSeparators(path);
}

// What differs between the platforms, as the shared cases' rows: how a run ends other than by its
// exit, which images are no file, and why avrdude cannot start.
#ifdef Q_OS_WIN
// An access violation is Windows' only way for a run to end without an exit.
const QList<QByteArray> ends_by_crash = {"crash"};
// A Windows shortcut is a file of its own.
const QStringList images_that_are_no_file = {QStringLiteral("none"), QStringLiteral("deleted"),
                                             QStringLiteral("folder"), QStringLiteral("manual")};
// Windows has no execute permission to take away.
const QList<std::pair<QString, QString>> start_failures = {
    {QStringLiteral("missing"), QStringLiteral("File not found")}};
#else
const QList<QByteArray> ends_by_crash = {"crash", "signal 11", "signal 9", "signal 6"};
// Each word picks a branch in an_image_that_is_not_a_file_is_refused_before_the_probe(). A word
// without a branch of its own falls into the last one, which is the manual choice.
const QStringList images_that_are_no_file = {QStringLiteral("none"), QStringLiteral("deleted"),
                                             QStringLiteral("folder"), QStringLiteral("dangling"),
                                             QStringLiteral("manual")};
// The second string is a piece of the system's own error text. It is looked for anywhere in the
// box, so the words around it may differ.
const QList<std::pair<QString, QString>> start_failures = {
    {QStringLiteral("missing"), QStringLiteral("No such file")},
    {QStringLiteral("not executable"), QStringLiteral("Permission")}};
#endif

} // namespace

// Qt Test runs initTestCase() once, then init() before each test and each row of its data. The
// laid-out tree, the pty and the box catcher are therefore shared by all tests, while the window
// is new each time. What a test changes in the shared tree must be undone by itself or by init().
class FlashTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void a_good_run_passes_the_exact_command_and_reports_success();
    void every_failed_run_is_reported_as_a_failure_data();
    void every_failed_run_is_reported_as_a_failure();
    void awkward_paths_and_port_names_arrive_intact_data();
    void awkward_paths_and_port_names_arrive_intact();
    void a_box_reads_its_text_as_written_not_as_markup_data();
    void a_box_reads_its_text_as_written_not_as_markup();
    void after_a_folder_that_cannot_be_listed_flash_writes_the_image_the_window_shows();
    void a_missing_port_is_reported_before_anything_else();
    void an_image_that_is_not_a_file_is_refused_before_the_probe_data();
    void an_image_that_is_not_a_file_is_refused_before_the_probe();
    void avrdude_that_cannot_start_is_reported_data();
    void avrdude_that_cannot_start_is_reported();
    void a_board_that_goes_away_during_a_flash_is_reported_by_its_port();
    void a_flash_takes_no_input_and_runs_no_other_command();
    void the_controls_are_unavailable_until_the_outcome_box_is_closed_data();
    void the_controls_are_unavailable_until_the_outcome_box_is_closed();

private:
    void set_behaviour(const QByteArray &behaviour);
    Received received() const;
    // Gives the boxes caught up to the moment the click returns. It relies on the click running
    // the whole flash, with the outcome box closed, before it comes back.
    QList<CaughtBox> press_flash();
    void choose_manually(const QString &path);
    QStringList selection() const;
    // A window whose port listing shows the pty, except during a flash started by press_flash_watched():
    // the n-th listing of that run (0 as avrdude starts) gives during_run(n).
    bool open_window_listing(std::function<QStringList(int)> during_run);
    QList<CaughtBox> press_flash_watched();
    qint64 stand_in_pid() const;

    // -1 while no watched run has begun, otherwise the number the next port listing gets.
    int run_listings = -1;
    // The order of these members matters. The two references below bind to parts of this object,
    // so it must be built first, and the window comes last so that it is destroyed before the pty,
    // the catcher and the fixture it works with.
    StandInBase stand_in;
    WindowFixture &fixture = stand_in.fixture;
    const QString &image = stand_in.image;
    BoxCatcher catcher;
    Pty pty;
    std::unique_ptr<Tavrelle> window;
    // Builds a new probe at each call, so it follows the window when init() or
    // open_window_listing() puts another in its place. A probe kept in a variable would still
    // point into the old one.
    WindowProbe parts() const { return WindowProbe(*window); }
};

void FlashTest::initTestCase() {
    // If this fails, Qt Test runs none of the tests, so they may take the tree as given.
    QVERIFY(stand_in.lay_out());
    // Must be set before any run starts, as a child process gets its environment at its start. The
    // good run checks that the mark arrived.
    qputenv("TAVRELLE_TEST_MARK", "inherited");
}

void FlashTest::init() {
    // Gives back the execute permission that the "not executable" row takes away and does not
    // restore itself.
    QFile::setPermissions(AVRDUDE_EXE(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    stand_in.set_behaviour("exit 0");
    // Without this the record of an earlier test's run would still be there, and the checks that
    // avrdude did not run would fail.
    stand_in.forget_run();
    // Set before the window opens. A later change to the list reaches the port box only through a
    // refresh, which is why tests that change it call refresh_com_ports().
    fixture.ports = {pty.path()};
    window = fixture.open_window();
    QVERIFY(pick(parts().folder_combo, QStringLiteral("Blink")));
    // Drops whatever was shown while the window opened, so that the box counts in a test cover
    // that test alone.
    catcher.take();
}

void FlashTest::set_behaviour(const QByteArray &behaviour) {
    stand_in.set_behaviour(behaviour);
}

Received FlashTest::received() const {
    return stand_in.received();
}

QList<CaughtBox> FlashTest::press_flash() {
    QTest::mouseClick(parts().flash_button, Qt::LeftButton);
    return catcher.take();
}

void FlashTest::choose_manually(const QString &path) {
    // The answer must be in place before the click, since the file dialog is asked for and
    // answered within it.
    fixture.dialog_answer = path;
    QTest::mouseClick(parts().browse_hex_button, Qt::LeftButton);
}

bool FlashTest::open_window_listing(std::function<QStringList(int)> during_run) {
    // Comes before the new window is built, so that the listings it makes while opening show the
    // pty and do not use up numbers of the run.
    run_listings = -1;
    WindowSeams seams = fixture.seams();
    seams.list_ports = [this, during_run = std::move(during_run)] {
        // The number goes up after it is passed on: the first listing of a watched run calls
        // during_run(0), the next during_run(1).
        return run_listings < 0 ? QStringList{pty.path()} : during_run(run_listings++);
    };
    // The new window is complete before the one from init() is destroyed.
    window = std::make_unique<Tavrelle>(seams);
    return pick(parts().folder_combo, QStringLiteral("Blink"));
}

QList<CaughtBox> FlashTest::press_flash_watched() {
    run_listings = 0;
    return press_flash();
}

// Callers poll this during a run and take 0 to mean that there is no full record yet.
qint64 FlashTest::stand_in_pid() const {
    return received().pid();
}

QStringList FlashTest::selection() const {
    return selection_of(*window);
}

void FlashTest::a_good_run_passes_the_exact_command_and_reports_success() {
    const QStringList before = selection();
    const auto boxes = press_flash();

    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Information);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    QCOMPARE(boxes[0].text, QStringLiteral("Flashing completed successfully"));

    const Received run = received();
    QVERIFY(run.ran);
    // Fourteen arguments, with the port at index 9 and the image at index 13; other tests rely on
    // these places. In the last one "flash" is the memory, "w" means write and "i" names the Intel
    // HEX format.
    const QStringList expected = {
        AVRDUDE_EXE(),        QStringLiteral("-C"),
        AVRDUDE_CONF(),       QStringLiteral("-v"),
        QStringLiteral("-p"), QStringLiteral("atmega2560"),
        QStringLiteral("-c"), QStringLiteral("wiring"),
        QStringLiteral("-P"), pty.path(),
        QStringLiteral("-b"), QStringLiteral("115200"),
        QStringLiteral("-D"), QStringLiteral("-Uflash:w:") + image + QStringLiteral(":i")};
    // Leaves out the program's own path, which is compared by itself because its separators depend
    // on the platform.
    QCOMPARE(run.arguments.mid(1), expected.mid(1));
    // Windows gives a program its own path as it was started, with native separators.
    QCOMPARE(run.arguments.value(0), QDir::toNativeSeparators(expected[0]));

    // Started in the program's own working directory and environment, with its standard streams.
    QCOMPARE(QDir::fromNativeSeparators(run.fields.value(QStringLiteral("cwd"))), QDir::currentPath());
    QCOMPARE(run.fields.value(QStringLiteral("mark")), QStringLiteral("inherited"));
    for (int fd = 0; fd < 3; ++fd)
        QCOMPARE(run.fields.value(QStringLiteral("fd%1").arg(fd)),
                 QString::fromStdString(stream_identity(fd)));

    QCOMPARE(selection(), before);
    QVERIFY(parts().flash_button->isEnabled());
    // Takes the first run's record away. Otherwise the last check would be met by the old record
    // even if the second press started nothing.
    remove(fixture.path(QStringLiteral("avrdude/received")));
    QCOMPARE(press_flash().size(), 1);
    QVERIFY(received().ran);
}

void FlashTest::every_failed_run_is_reported_as_a_failure_data() {
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<QString>("expected");
    QTest::newRow("status 1") << QByteArray("exit 1") << QStringLiteral("returned non-zero exit status 1.");
    QTest::newRow("status 255") << QByteArray("exit 255")
                                << QStringLiteral("returned non-zero exit status 255.");
    for (const QByteArray &behaviour : ends_by_crash)
        QTest::newRow(behaviour.constData())
            << behaviour << QStringLiteral("was ended by a crash or a signal");
}

void FlashTest::every_failed_run_is_reported_as_a_failure() {
    QFETCH(QByteArray, behaviour);
    QFETCH(QString, expected);
    set_behaviour(behaviour);
    const QStringList before = selection();

    const auto boxes = press_flash();
    QVERIFY(received().ran);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].title, QStringLiteral("Flashing Failed"));
    QVERIFY2(boxes[0].text.contains(expected), qPrintable(boxes[0].text));
    // The box must show the command as well as the reason, so the program's path has to be
    // followed directly by its first option.
    QVERIFY2(boxes[0].text.contains(shown(AVRDUDE_EXE()) + QStringLiteral(" -C ")),
             qPrintable(boxes[0].text));
    QVERIFY2(!boxes[0].text.contains(QStringLiteral("Success")), qPrintable(boxes[0].text));
    // avrdude that ends by itself says how far it got; one ended from outside may have stopped anywhere.
    const bool ended_by_itself = behaviour.startsWith("exit");
    // An equality, so it works both ways: after "exit 1" the sentence must be missing, after
    // "signal 9" it must be there.
    QCOMPARE(boxes[0].text.endsWith(QStringLiteral(" The board may need to be flashed again.")),
             !ended_by_itself);
    QCOMPARE(selection(), before);

    // Flashes again in the same window, to show that a failed run leaves nothing behind that stops
    // the next one.
    set_behaviour("exit 0");
    const auto again = press_flash();
    // value(0) gives an empty box when none was caught, so a missing box fails the check instead
    // of reading past the end of the list.
    QVERIFY2(again.value(0).title == QLatin1String("Success"), qPrintable(again.value(0).text));
}

void FlashTest::awkward_paths_and_port_names_arrive_intact_data() {
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"with space", "quote\"s and 'single'", "semi;colon", "$(touch pwned)", "`touch pwned`", "and&amp",
          "pipe|line", "%PATH% %2 %1", "star*", "Ünïcødé ✓", "-leading dash", "back\\slash", "new\tTab",
          "caret^ bang! (paren)", "Кириллица", "日本語 フォルダ", "emoji \U0001F680"}) {
        // A name that cannot exist on this file system gets no row, so the set of rows differs
        // between platforms.
        if (!file_system_refuses(name))
            QTest::newRow(name) << QString::fromUtf8(name);
    }
}

void FlashTest::awkward_paths_and_port_names_arrive_intact() {
    QFETCH(QString, name);
    // The name is used three times, for the folder, the image and the port. With "with space" the
    // image is "awkward/with space/with space.hex" and the port is "port with space" beside it.
    const QString folder = fixture.path(QStringLiteral("awkward/") + name);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".hex");
    make_file(path);
    const QString port = port_named(pty, folder + QStringLiteral("/port ") + name);
    QVERIFY(!port.isEmpty());
    fixture.ports = {port};
    window->refresh_com_ports();
    choose_manually(path);
    // The run has to fail because the success box shows no path, while the failure box shows the
    // command with the image in it.
    set_behaviour("exit 1");

    const auto boxes = press_flash();
    const Received run = received();
    // A name split at a space or a quote would give more than fourteen arguments. The check also
    // guards the fixed indexes used next.
    QCOMPARE(run.arguments.size(), 14);
    QCOMPARE(run.arguments[9], port);
    QCOMPARE(run.arguments[13], QStringLiteral("-Uflash:w:") + path + QStringLiteral(":i"));
    QCOMPARE(run.fields.value(QStringLiteral("image-opens")), QStringLiteral("yes"));
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].text.contains(shown(path)) && boxes[0].text.contains(QStringLiteral("exit status 1.")),
             qPrintable(boxes[0].text));
    // If a shell had expanded "$(touch pwned)" or its backquoted twin, this file would now be in
    // the working directory, which avrdude shares with this program.
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
}

void FlashTest::a_box_reads_its_text_as_written_not_as_markup_data() {
    QTest::addColumn<QString>("folder");
    // Each is markup to Qt's guess at rich text: a tag it knows, an object, an entity.
    for (const char *folder : {"<b>v2 fw", "<img src=x>", "a &lt; b"}) {
        if (!file_system_refuses(folder))
            QTest::newRow(folder) << QString::fromUtf8(folder);
    }
}

void FlashTest::a_box_reads_its_text_as_written_not_as_markup() {
    QFETCH(QString, folder);
    const QString path = fixture.library() + QLatin1Char('/') + folder + QStringLiteral("/fw.hex");
    make_file(path);
    window->refresh_firmware_folders();
    QVERIFY(pick(parts().folder_combo, folder));
    // A failure box is needed, as only that one shows the path with the folder's name in it.
    set_behaviour("exit 1");
    // The box's text as a screen reader reads it, and the format its label draws it in.
    QString read;
    // Starts at a value the last check refuses, so the test fails if the label was never found.
    Qt::TextFormat format = Qt::AutoText;
    // Runs while the box is still open, the only time its label can be asked.
    catcher.looking = [&](QMessageBox *box) {
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        if (!label)
            return;
        format = label->textFormat();
        read = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
    };
    // A failing check returns from the function at once. The catcher outlives the test, so its
    // callback must go on every way out, or it would later write to locals that no longer exist.
    const auto stop_looking = qScopeGuard([&] { catcher.looking = {}; });

    const auto boxes = press_flash();
    // Comes before the checks, so that a failing one does not leave the folder in the library for
    // the tests that follow.
    remove(fixture.library() + QLatin1Char('/') + folder);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Flashing Failed"));
    QVERIFY2(boxes[0].text.contains(shown(path)), qPrintable(boxes[0].text));
    // Had the text been taken as markup, "<b>v2 fw" would be read without its tag and the two
    // would differ.
    QCOMPARE(read, boxes[0].text);
    QCOMPARE(format, Qt::PlainText);
}

void FlashTest::after_a_folder_that_cannot_be_listed_flash_writes_the_image_the_window_shows() {
    const QString locked = fixture.library() + QStringLiteral("/Locked");
    make_file(locked + QStringLiteral("/other.hex"));
    window->refresh_firmware_folders();
    QVERIFY(pick(parts().folder_combo, QStringLiteral("Blink")));
    {
        // Only the picking happens while the folder cannot be listed; the block ends before the
        // flash.
        const DeniedListing denied(locked);
        if (!denied.holds())
            QSKIP("Wine runs this program as root here, which lists a folder whatever its permissions");
        QVERIFY(pick(parts().folder_combo, QStringLiteral("Locked")));
    }
    const auto told = catcher.take();
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].text.contains(shown(locked)), qPrintable(told[0].text));

    // The test does not say whether the window stays on Blink or moves to Locked. It takes
    // whatever the window shows after the failed pick and demands that exactly this image is
    // written.
    const QString folder_shown = parts().folder_var.get();
    const QString image_shown = parts().hex_var.get();
    const auto boxes = press_flash();
    remove(locked);
    QCOMPARE(boxes.value(0).title, QStringLiteral("Success"));
    QCOMPARE(received().arguments.value(13), QStringLiteral("-Uflash:w:") + fixture.library() +
                                                 QLatin1Char('/') + folder_shown + QLatin1Char('/') +
                                                 image_shown + QStringLiteral(":i"));
}

void FlashTest::a_missing_port_is_reported_before_anything_else() {
    fixture.ports.clear();
    window->refresh_com_ports();
    // This undoes init()'s choice of Blink, so that port and firmware are now both missing. The
    // box must name the port, which shows that it is checked first.
    window->refresh_firmware_folders();

    const auto boxes = press_flash();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(boxes[0].text, QStringLiteral("No COM port selected"));
    QVERIFY(!received().ran);
}

void FlashTest::an_image_that_is_not_a_file_is_refused_before_the_probe_data() {
    QTest::addColumn<QString>("kind");
    for (const QString &kind : images_that_are_no_file)
        QTest::newRow(qPrintable(kind)) << kind;
}

void FlashTest::an_image_that_is_not_a_file_is_refused_before_the_probe() {
    QFETCH(QString, kind);
    const QString odd = fixture.library() + QStringLiteral("/Odd");
    // Clears what the row before left, such as a dangling link, so each row starts without the
    // folder.
    remove(odd);
    if (kind == QLatin1String("none")) {
        // A refresh alone leaves no image chosen, although init() had picked Blink.
        window->refresh_firmware_folders();
    } else if (kind == QLatin1String("deleted")) {
        // The image must exist while the folder is read and picked, and go only afterwards. The
        // window then still shows a file that is no longer there.
        make_file(odd + QStringLiteral("/gone.hex"));
        window->refresh_firmware_folders();
        QVERIFY(pick(parts().folder_combo, QStringLiteral("Odd")));
        remove(odd + QStringLiteral("/gone.hex"));
    } else if (kind == QLatin1String("folder")) {
        // A folder whose name ends in ".hex", so that its name alone could pass for an image.
        make_dir(odd + QStringLiteral("/x.hex"));
        window->refresh_firmware_folders();
        QVERIFY(pick(parts().folder_combo, QStringLiteral("Odd")));
    } else if (kind == QLatin1String("dangling")) {
        make_dir(odd);
        QVERIFY(QFile::link(odd + QStringLiteral("/nowhere"), odd + QStringLiteral("/link.hex")));
        window->refresh_firmware_folders();
        QVERIFY(pick(parts().folder_combo, QStringLiteral("Odd")));
    } else {
        choose_manually(fixture.path(QStringLiteral("never written.hex")));
    }
    const QStringList before = selection();

    // May stay empty, in which case the check on it below passes and the other checks still count.
    // The watch starts only now so that earlier opens of the port are not counted.
    std::optional<OpenWatch> port_opens;
    watch_opens(port_opens, pty.path());
    const auto boxes = press_flash();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(boxes[0].text, QStringLiteral("No valid firmware selected"));
    QVERIFY2(!port_opens || !port_opens->opened(), "the probe opened the port");
    QVERIFY(!received().ran);
    QCOMPARE(selection(), before);
}

void FlashTest::avrdude_that_cannot_start_is_reported_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    for (const auto &[kind, why] : start_failures)
        QTest::newRow(qPrintable(kind)) << kind << why;
}

void FlashTest::avrdude_that_cannot_start_is_reported() {
    QFETCH(QString, kind);
    QFETCH(QString, why);
    const QString kept = fixture.path(QStringLiteral("kept-avrdude"));
    // One row moves the program away; the other leaves it in place and takes only its execute
    // permission.
    if (kind == QLatin1String("missing"))
        QVERIFY(QFile::rename(AVRDUDE_EXE(), kept));
    else
        QFile::setPermissions(AVRDUDE_EXE(), QFile::ReadOwner | QFile::WriteOwner);
    const QStringList before = selection();

    const auto boxes = press_flash();
    // Put back before the first check, because a failing check would end the test here and leave
    // all later ones without an avrdude.
    if (kind == QLatin1String("missing"))
        QVERIFY(QFile::rename(kept, AVRDUDE_EXE()));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].title, QStringLiteral("Error"));
    QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Could not start ") + shown(AVRDUDE_EXE()) +
                                      QStringLiteral(": ")),
             qPrintable(boxes[0].text));
    QVERIFY2(boxes[0].text.contains(why), qPrintable(boxes[0].text));
    QVERIFY(!received().ran);
    QCOMPARE(selection(), before);
}

void FlashTest::a_board_that_goes_away_during_a_flash_is_reported_by_its_port() {
    set_behaviour("hang");
    std::optional<OpenWatch> port_opens;
    // Listing 0 comes as avrdude starts and still shows the port; from listing 1 on the port is
    // gone.
    const auto listing = [&](int n) {
        if (n > 0)
            return QStringList{};
        // From after the probe's open and close on.
        watch_opens(port_opens, pty.path());
        return QStringList{pty.path()};
    };
    QVERIFY(open_window_listing(listing));
    const QStringList before = selection();

    const auto boxes = press_flash_watched();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].title, QStringLiteral("Flashing Failed"));
    QVERIFY2(boxes[0].text.contains(QStringLiteral("the port ") + pty.path() +
                                    QStringLiteral(" went away while avrdude was writing")) &&
                 boxes[0].text.contains(QStringLiteral("within 5 seconds")) &&
                 boxes[0].text.endsWith(QStringLiteral("The board may need to be flashed again.")),
             qPrintable(boxes[0].text));
    // Reporting the loss is not enough: the hanging avrdude must have been ended too.
    QVERIFY(process_gone(stand_in_pid()));
    QVERIFY2(!port_opens || !port_opens->opened(), "the port watch opened the port");
    // The port box still offers the port that the listing no longer shows.
    QCOMPARE(selection(), before);
}

void FlashTest::a_flash_takes_no_input_and_runs_no_other_command() {
    set_behaviour("wait 1500 0");
    fixture.ports = {pty.path(), QStringLiteral("another port")};
    window->refresh_com_ports();
    const QStringList selection_before = selection();
    const int dialogs_before = fixture.dialogs_opened;
    // Added without a refresh, so the port box does not know it yet. A refresh that got through
    // during the flash would bring it in too early.
    fixture.ports.append(QStringLiteral("a third port"));

    // Once avrdude runs: clicks and key presses on the buttons, presses through assistive technology,
    // and the window system's request to close the window.
    qint64 pid_seen = 0;
    bool running_throughout = false;
    bool window_closed = false;
    QTimer act;
    // The ticks arrive while press_flash() is still inside its click, because the running flash
    // serves events.
    connect(&act, &QTimer::timeout, this, [&] {
        // The record is there in full once it holds the stand-in's id.
        if (pid_seen != 0 || stand_in_pid() == 0)
            return;
        // Set before any input is sent, so that the block acts once even if another tick comes in
        // between.
        pid_seen = stand_in_pid();
        for (QPushButton *button : {parts().flash_button, parts().refresh_com_button,
                                    parts().browse_hex_button, parts().reload_firmware_button}) {
            QTest::mouseClick(button, Qt::LeftButton);
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Space);
            QTest::keyClick(button, Qt::Key_Return);
            QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(
                QAccessibleActionInterface::pressAction());
        }
        // Would move the selection from the pty to "another port" if the key got through, which is
        // why the list has two entries.
        QTest::keyClick(parts().combobox, Qt::Key_Down);
        window_closed = window->close();
        // Asked after the last input, so a run still alive here shows that all of it fell within
        // the flash.
        running_throughout = !process_gone(pid_seen);
    });
    act.start(10);

    const auto boxes = press_flash();
    act.stop();
    // Whatever was kept back would be handled now, while the outcome box is open or after it.
    QCoreApplication::processEvents();
    const auto after = catcher.take();
    QVERIFY2(pid_seen != 0, "avrdude was not seen running");
    QVERIFY(running_throughout);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    QCOMPARE(after.size(), 0);
    // A second run would have left a record with another process id.
    QCOMPARE(stand_in_pid(), pid_seen);
    QCOMPARE(fixture.dialogs_opened, dialogs_before);
    QVERIFY(!window_closed);
    QCOMPARE(selection(), selection_before);

    // The window takes input again once the flash is over.
    QTest::mouseClick(parts().refresh_com_button, Qt::LeftButton);
    // Now the third port appears, which shows that the refresh button works and that nothing had
    // pressed it before.
    QCOMPARE(entries_of(parts().combobox), fixture.ports);
}

void FlashTest::the_controls_are_unavailable_until_the_outcome_box_is_closed_data() {
    QTest::addColumn<bool>("clicked");
    QTest::newRow("a click on FLASH") << true;
    QTest::newRow("FLASH pressed through assistive technology") << false;
}

void FlashTest::the_controls_are_unavailable_until_the_outcome_box_is_closed() {
    QFETCH(bool, clicked);
    set_behaviour("wait 1500 0");
    window->show();
    // Qt has a focus widget only in an active window, so the check of the focus at the end depends
    // on this.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // Sets the starting point for the row without a click, where the focus must still be here at
    // the end.
    parts().hex_combo->setFocus();
    // A click gives FLASH the focus; assistive technology presses it where the focus is.
    QWidget *const focused = clicked ? static_cast<QWidget *>(parts().flash_button) : parts().hex_combo;

    // Each control as Qt and assistive technology have it.
    const QList<QWidget *> controls = {
        parts().combobox,    parts().refresh_com_button,     parts().folder_combo,
        parts().hex_combo,   parts().reload_firmware_button, parts().browse_hex_button,
        parts().flash_button};
    // Gives one word for each control, in the order of the list. Where Qt and the accessibility
    // interface disagree it says "read otherwise", which matches neither expected list.
    const auto states = [&] {
        QStringList seen;
        for (QWidget *control : controls) {
            const bool enabled = control->isEnabled();
            const bool read_enabled = !QAccessible::queryAccessibleInterface(control)->state().disabled;
            seen.append(enabled != read_enabled ? QStringLiteral("read otherwise")
                        : enabled               ? QStringLiteral("available")
                                                : QStringLiteral("unavailable"));
        }
        return seen;
    };
    const QStringList unavailable(controls.size(), QStringLiteral("unavailable"));
    QStringList while_running;
    bool busy_cursor = false;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] {
        if (!while_running.isEmpty() || stand_in_pid() == 0)
            return;
        while_running = states();
        busy_cursor =
            QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
    });
    look.start(10);
    QStringList with_the_box;
    // This flag and the next start at the values the checks refuse, so a callback that never ran
    // cannot pass for a good result.
    bool cursor_over_the_box = true;
    bool box_usable = false;
    catcher.looking = [&](QMessageBox *box) {
        with_the_box = states();
        cursor_over_the_box = QGuiApplication::overrideCursor() != nullptr;
        const auto buttons = box->buttons();
        box_usable = box->isEnabled() && !buttons.isEmpty() &&
                     std::all_of(buttons.begin(), buttons.end(), [](QWidget *b) { return b->isEnabled(); });
    };
    const auto stop_looking = qScopeGuard([&] { catcher.looking = {}; });

    if (clicked)
        QTest::mouseClick(parts().flash_button, Qt::LeftButton);
    else
        QAccessible::queryAccessibleInterface(parts().flash_button)
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
    // A press through assistive technology may return before the flash has run, unlike the click,
    // so the box is waited for while events are served.
    QTRY_VERIFY_WITH_TIMEOUT(!catcher.boxes.isEmpty(), 20000);
    look.stop();
    const auto boxes = catcher.take();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));

    QCOMPARE(while_running, unavailable);
    QVERIFY(busy_cursor);
    // The box is the window's child, and takes input.
    QCOMPARE(with_the_box, unavailable);
    QVERIFY(box_usable);
    QVERIFY(!cursor_over_the_box);
    // The same seven controls must all be back once the box is closed, in Qt and for assistive
    // technology alike.
    QCOMPARE(states(), QStringList(controls.size(), QStringLiteral("available")));
    // The box was the active window, so this one is made active again before its focus is asked
    // for.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // A widget loses the focus when it is disabled, so the window has to give it back after the
    // flash: to FLASH after a click, to the image box otherwise.
    QCOMPARE(QApplication::focusWidget(), focused);
}

QTEST_MAIN(FlashTest)
#include "flash_test.moc"
