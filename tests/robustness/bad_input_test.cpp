// SPDX-License-Identifier: GPL-3.0-or-later
#include "stand_in.h"
#include "support/pty.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

#include <QDir>
#include <QTest>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace temp_tree;

namespace {

// Compared word for word with the text of the message box, so a change of wording in the window
// has to be made here too.
const QString NO_FIRMWARE = QStringLiteral("No valid firmware selected");

// A name of exactly `bytes` bytes in UTF-8, of two-byte letters, ending in `tail`.
QString long_name(int bytes, const QString &tail) {
    // The tail is measured in UTF-8 bytes, not in characters, because the limit on a file name
    // counts bytes.
    const int tail_bytes = int(tail.toUtf8().size());
    // An odd remainder is filled with one single-byte 'x'. For 255 bytes and the tail ".hex", 251
    // bytes are left: 125 letters make 250, the 'x' makes 251, and the tail brings it to 255.
    return QString((bytes - tail_bytes) / 2, QChar(0x00E9)) +
           QString((bytes - tail_bytes) % 2, QLatin1Char('x')) + tail;
}

// Removes a tree that may lie deeper than PATH_MAX, which QDir cannot reach.
void remove_tree_at(int parent, const char *name) {
    // O_NOFOLLOW makes the open fail on a symbolic link and O_DIRECTORY makes it fail on a plain
    // file, so both are unlinked by name below and nothing behind a link is touched.
    const int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        unlinkat(parent, name, 0);
        return;
    }
    // The descriptor's entry under /proc gives the folder a short path at any depth, so the
    // iterator never has to name the whole path. One descriptor stays open for each level until
    // its contents are gone.
    for (const auto &entry :
         std::filesystem::directory_iterator(QStringLiteral("/proc/self/fd/%1").arg(dir).toStdString()))
        remove_tree_at(dir, entry.path().filename().c_str());
    close(dir);
    // AT_REMOVEDIR removes empty folders only, so this has to follow the loop that empties the
    // folder.
    unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

class BadInputTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once before the first test and init() before every test function
    // and every data row.
    void initTestCase();
    void init();

    // Qt Test pairs a function ending in _data with the test of the same name and runs that test
    // once for each row it adds.
    void awkward_library_names_reach_avrdude_intact_data();
    void awkward_library_names_reach_avrdude_intact();
    void names_that_differ_only_in_case_stay_apart();
    void paths_near_and_past_the_length_limit_data();
    void paths_near_and_past_the_length_limit();
    void a_library_of_thousands_is_listed_whole();
    void places_an_ordinary_user_may_not_enter_data();
    void places_an_ordinary_user_may_not_enter();
    void links_that_loop_or_lead_back_data();
    void links_that_loop_or_lead_back();

private:
    void reload();
    QList<CaughtBox> press_flash();
    // Picks the folder and the image in the window, presses FLASH and checks that avrdude was given
    // exactly that image and the window said so; empty or what went wrong.
    QString flash_from_library(const QString &folder, const QString &image);

    WindowFixture fixture;
    BoxCatcher catcher;
    Pty pty;
    std::unique_ptr<StandInAvrdude> avrdude;
    std::unique_ptr<Tavrelle> window;
    // Builds a new probe on each call and dereferences the window, so it may be used only once
    // initTestCase() has opened it.
    WindowProbe parts() const { return WindowProbe(*window); }
};

void BadInputTest::initTestCase() {
    avrdude = std::make_unique<StandInAvrdude>();
    // The pseudo-terminal is the one port given to the fixture, and it is set before the window
    // opens.
    fixture.ports = {pty.path()};
    window = fixture.open_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void BadInputTest::init() {
    // The library is emptied before the reload so that the window's lists match the empty folder.
    // Files that a test puts elsewhere under the fixture stay, and that test has to remove or
    // rewrite them itself.
    remove(fixture.library());
    make_dir(fixture.library());
    avrdude->forget();
    reload();
    // Drops any box that the reload brought up, so that a test counts only its own.
    catcher.take();
}

void BadInputTest::reload() {
    QTest::mouseClick(parts().reload_firmware_button, Qt::LeftButton);
}

QList<CaughtBox> BadInputTest::press_flash() {
    QTest::mouseClick(parts().flash_button, Qt::LeftButton);
    return catcher.take();
}

QString BadInputTest::flash_from_library(const QString &folder, const QString &image) {
    // The folder has to be picked before the image, because the image list shows the contents of
    // the chosen folder.
    if (!pick(parts().folder_combo, folder))
        return QStringLiteral("the library does not offer %1: %2")
            .arg(folder, entries_of(parts().folder_combo).join(QLatin1Char('|')));
    if (!pick(parts().hex_combo, image))
        return QStringLiteral("%1 does not offer %2: %3")
            .arg(folder, image, entries_of(parts().hex_combo).join(QLatin1Char('|')));
    // Forgets earlier runs just before the press, so the arguments read below can come only from
    // this flash.
    avrdude->forget();
    const QList<CaughtBox> boxes = press_flash();
    // Exactly one box is accepted: a success followed by a second message counts as a failure too.
    // In the message, value(0) gives an empty box when none was shown.
    if (boxes.size() != 1 || boxes[0].title != QLatin1String("Success"))
        return QStringLiteral("flashing %1/%2 showed \"%3\"").arg(folder, image, boxes.value(0).text);
    const QString path = fixture.library() + QLatin1Char('/') + folder + QLatin1Char('/') + image;
    const QStringList arguments = avrdude->arguments();
    // The image is expected at index 13 of avrdude's arguments, so an option added or dropped
    // before it moves this index. With a shorter list, value() gives an empty string and the
    // comparison fails instead of reading past the end.
    if (arguments.value(13) != StandInAvrdude::image_argument(path))
        return QStringLiteral("avrdude was given %1").arg(arguments.value(13));
    return {};
}

void BadInputTest::awkward_library_names_reach_avrdude_intact_data() {
    QTest::addColumn<QString>("name");
    // These names hold what a shell, an option parser, a format string or a list split at line
    // breaks would treat specially; each must come through as plain text.
    for (const char *name :
         {"with  two spaces ", "\"double\" and 'single' quotes", "$(touch pwned); rm -rf x",
          "`touch pwned` | & > < *", "Ünïcødé ✓ 日本語 🚀", "-Uflash:w:evil.hex:i", "--", "-", "%1 %2 %n",
          ".hidden", "line\nbreak", "tab\there"})
        QTest::newRow(name) << QString::fromUtf8(name);
    // 255 bytes is the longest name that common Linux file systems take.
    QTest::newRow("255 bytes") << long_name(255, {});
}

void BadInputTest::awkward_library_names_reach_avrdude_intact() {
    // A folder name of 255 bytes leaves no room for ".hex" after it (259 bytes), so the long row
    // gets an image name of its own with the ending counted in. The other names simply have ".hex"
    // added.
    QFETCH(QString, name);
    // The image's own name is as awkward as its folder's, and as long as a name may be.
    const QString image =
        name.toUtf8().size() > 200 ? long_name(255, QStringLiteral(".hex")) : name + QStringLiteral(".hex");
    make_file(fixture.library() + QLatin1Char('/') + name + QLatin1Char('/') + image);
    reload();
    // Exactly one entry: a name split at its line break, trimmed of its spaces or skipped for its
    // leading dot would show here.
    QCOMPARE(entries_of(parts().folder_combo), QStringList{name});

    const QString failure = flash_from_library(name, image);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(entries_of(parts().hex_combo), QStringList{image});
    // Two of the names contain "touch pwned"; this file would appear in the working directory if a
    // shell had run one of them there.
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
}

void BadInputTest::names_that_differ_only_in_case_stay_apart() {
    // Listed in byte order, capitals first, since the window's folder list is compared with it as
    // it stands.
    const QStringList folders = {QStringLiteral("BLINK"), QStringLiteral("Blink"), QStringLiteral("blink")};
    const QStringList images = {QStringLiteral("a.hex"), QStringLiteral("A.hex"), QStringLiteral("a.HEX"),
                                QStringLiteral("A.HEX")};
    // Three folders with four images each make twelve files, which stay separate only on a file
    // system that tells case apart.
    for (const QString &folder : folders) {
        for (const QString &image : images)
            make_file(fixture.library() + QLatin1Char('/') + folder + QLatin1Char('/') + image,
                      folder.toUtf8() + image.toUtf8());
    }
    reload();
    QCOMPARE(entries_of(parts().folder_combo), folders);

    for (const QString &folder : folders) {
        for (const QString &image : images) {
            const QString failure = flash_from_library(folder, image);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        // Both sides are sorted because the window offers images in the order the directory gives
        // them, which is not fixed.
        QStringList offered = entries_of(parts().hex_combo);
        std::sort(offered.begin(), offered.end());
        QStringList expected = images;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(offered, expected);
    }
}

void BadInputTest::paths_near_and_past_the_length_limit_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("flashes");
    // PATH_MAX counts the terminating null, so a path of PATH_MAX - 1 bytes is the longest that a
    // system call takes whole.
    QTest::newRow("just under PATH_MAX") << PATH_MAX - 1 << true;
    QTest::newRow("past PATH_MAX") << PATH_MAX + 300 << false;
}

void BadInputTest::paths_near_and_past_the_length_limit() {
    QFETCH(int, length);
    QFETCH(bool, flashes);
    // Built a folder at a time from descriptors, since a path past the limit cannot be named whole.
    const QByteArray top = QFile::encodeName(fixture.path(QStringLiteral("deep")));
    // mkdir() fails if the folder exists, so the second row depends on the first having removed
    // its tree.
    QVERIFY(mkdir(top.constData(), 0755) == 0);
    int dir = open(top.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QByteArray path = top;
    const QByteArray image_name = "image.hex";
    while (path.size() + 1 + image_name.size() < length) {
        // Leaves space for two slashes, one before the new folder and one before the image, and
        // for the image's name. With 61 bytes still to fill, 61 - 2 - 9 gives a folder name of 50.
        const int room = length - int(path.size()) - 2 - int(image_name.size());
        // At most 200 bytes, which keeps each folder's name below the 255-byte limit on a single
        // name; only the path as a whole may be too long.
        const QByteArray component(std::min(200, std::max(1, room)), 'd');
        QVERIFY(mkdirat(dir, component.constData(), 0755) == 0);
        // The new folder is opened relative to its parent, so the parent's descriptor can be
        // closed only afterwards. No more than two are open at once, however deep the tree gets.
        const int deeper = openat(dir, component.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(dir);
        dir = deeper;
        path += '/' + component;
    }
    const QByteArray name =
        QByteArray(length - int(path.size()) - 1 - int(image_name.size()), 'n') + image_name;
    const int file = openat(dir, name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(file >= 0 && write(file, ":00000001FF\n", 12) == 12);
    close(file);
    close(dir);
    path += '/' + name;
    // The length has to be exact: a single byte more would put the row just under PATH_MAX on the
    // other side of the limit.
    QCOMPARE(path.size(), qsizetype(length));

    fixture.dialog_answer = QFile::decodeName(path);
    QTest::mouseClick(parts().browse_hex_button, Qt::LeftButton);
    // The window takes the choice and shows the bare file name for both lengths; the two rows
    // differ only once FLASH is pressed.
    QCOMPARE(parts().hex_var.get(), QFile::decodeName(name));
    const QList<CaughtBox> boxes = press_flash();
    // Removed before the checks below, because a failing QCOMPARE returns from the test at once
    // and would leave the tree behind.
    remove_tree_at(AT_FDCWD, top.constData());

    QCOMPARE(boxes.size(), 1);
    if (flashes) {
        QCOMPARE(boxes[0].title, QStringLiteral("Success"));
        QCOMPARE(avrdude->arguments().value(13), StandInAvrdude::image_argument(QFile::decodeName(path)));
    } else {
        QCOMPARE(boxes[0].text, NO_FIRMWARE);
        // init() cleared the record, so an empty list means that the image was refused before
        // avrdude was started.
        QVERIFY(avrdude->arguments().isEmpty());
    }
}

void BadInputTest::a_library_of_thousands_is_listed_whole() {
    const QString many = QStringLiteral("All images");
    QStringList folders = {many};
    for (int i = 0; i < 3000; ++i) {
        // Each of the 3000 folders is empty, while the one folder "All images" gets 3000 images,
        // so both lists are tried at length.
        folders.append(QStringLiteral("board %1").arg(i));
        make_dir(fixture.library() + QLatin1Char('/') + folders.last());
        make_file(fixture.library() + QLatin1Char('/') + many + QStringLiteral("/build %1.hex").arg(i));
    }
    reload();
    // Byte order, which for these names is the order std::sort gives their UTF-16 forms too.
    std::sort(folders.begin(), folders.end());
    QCOMPARE(entries_of(parts().folder_combo), folders);
    // The last folder in byte order is "board 999", not "board 2999", and it is empty, so the
    // image list must be empty as well.
    QVERIFY(pick(parts().folder_combo, folders.last()));
    QCOMPARE(parts().hex_combo->count(), 0);

    // The images are expected in the directory's own order, unsorted. Reading the unchanged
    // directory again here gives the order to compare with.
    QStringList listing_order;
    for (const auto &entry : std::filesystem::directory_iterator(
             QFile::encodeName(fixture.library() + QLatin1Char('/') + many).toStdString()))
        listing_order.append(QString::fromStdString(entry.path().filename().string()));
    const QString failure = flash_from_library(many, listing_order.last());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(entries_of(parts().hex_combo), listing_order);
    // The map behind the list must lead from each name to its full path; the first, one from the
    // middle and the last are checked.
    for (const QString &image : {listing_order.first(), listing_order[1500], listing_order.last()})
        QCOMPARE(parts().hex_map.value(image),
                 std::optional(fixture.library() + QLatin1Char('/') + many + QLatin1Char('/') + image));
}

void BadInputTest::places_an_ordinary_user_may_not_enter_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const QString locked_link = fixture.library() + QStringLiteral("/link to locked");
    QTest::newRow("a folder that can be listed but not entered") << "listed"
                                                                 << "Error" << NO_FIRMWARE;
    QTest::newRow("a link to a folder that cannot be read")
        << "link"
        << "Error" << QStringLiteral("Could not read %1: permission denied.").arg(locked_link);
    QTest::newRow("a manual choice inside a folder that cannot be entered") << "manual"
                                                                            << "Error" << NO_FIRMWARE;
    // A port that the user has no right to open is reported in the same words as one that another
    // program holds.
    QTest::newRow("a port the user may not open")
        << "port"
        << "COM Port Busy"
        << pty.path() +
               QStringLiteral(" is currently in use.\n\nClose Arduino IDE, Serial Monitor, or any other "
                              "application using this port, then try again.");
}

void BadInputTest::places_an_ordinary_user_may_not_enter() {
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    const QString lib = fixture.library();
    make_file(lib + QStringLiteral("/Blink/blink.hex"));
    make_file(lib + QStringLiteral("/Listed/seen.hex"));
    make_file(fixture.path(QStringLiteral("locked/hidden.hex")));
    QVERIFY(QFile::link(fixture.path(QStringLiteral("locked")), lib + QStringLiteral("/link to locked")));
    make_file(fixture.path(QStringLiteral("closed/chosen.hex")));
    // Read permission without execute on a folder lets its names be listed but none of its files
    // be opened.
    const QFile::Permissions readable_only = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    QFile::setPermissions(lib + QStringLiteral("/Listed"), readable_only);
    QFile::setPermissions(fixture.path(QStringLiteral("locked")), {});
    QFile::setPermissions(fixture.path(QStringLiteral("closed")), readable_only);
    reload();
    // Gives the window a valid choice before access is cut off. The port row flashes this image,
    // and the link row checks that a folder that cannot be read leaves it in place.
    QVERIFY(pick(parts().folder_combo, QStringLiteral("Blink")));
    const QString chosen = parts().hex_var.get();
    catcher.take();

    QList<CaughtBox> boxes;
    {
        // Lasts to the end of this block, so the picks and the flash run under it, and the
        // permissions are put back after it is gone.
        const OrdinaryUser ordinary;
        if (kind == QLatin1String("listed")) {
            // The names can be read, so the images are offered; none of them can be reached.
            QVERIFY(pick(parts().folder_combo, QStringLiteral("Listed")));
            QCOMPARE(entries_of(parts().hex_combo), QStringList{QStringLiteral("seen.hex")});
        } else if (kind == QLatin1String("link")) {
            QVERIFY(pick(parts().folder_combo, QStringLiteral("link to locked")));
            boxes = catcher.take();
            QCOMPARE(parts().hex_var.get(), chosen);
        } else if (kind == QLatin1String("manual")) {
            fixture.dialog_answer = fixture.path(QStringLiteral("closed/chosen.hex"));
            QTest::mouseClick(parts().browse_hex_button, Qt::LeftButton);
        }
        // The link row already got its box when the folder was picked. The other rows have none
        // yet and get theirs from the flash; the port row does nothing before this.
        if (boxes.isEmpty())
            boxes = press_flash();
    }
    // Deleting a folder's contents needs write and execute permission on it, so these come back
    // before the removals below and before init() next empties the library.
    QFile::setPermissions(lib + QStringLiteral("/Listed"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(fixture.path(QStringLiteral("locked")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(fixture.path(QStringLiteral("closed")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // These two lie outside the library, where init() does not clear them, and they go before the
    // checks so that a failing check cannot leave them behind.
    remove(fixture.path(QStringLiteral("locked")));
    remove(fixture.path(QStringLiteral("closed")));

    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].title, title);
    QCOMPARE(boxes[0].text, text);
    QVERIFY(avrdude->arguments().isEmpty());
}

void BadInputTest::links_that_loop_or_lead_back_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("flashes");
    // "self" leads to the library itself and "up" to the folder above it, so their images are the
    // loose files lying there.
    QTest::newRow("a library folder linked to the library") << "self"
                                                            << "loose.hex" << true;
    QTest::newRow("a library folder linked to the resource base") << "up"
                                                                  << "beside the library.hex" << true;
    QTest::newRow("an image link in a loop of two") << "Blink"
                                                    << "loop a.hex" << false;
    QTest::newRow("an image link to itself") << "Blink"
                                             << "itself.hex" << false;
    // The name ends in .hex but leads to a folder, so the ending alone must not make it an image.
    QTest::newRow("a .hex link to the folder's parent") << "Blink"
                                                        << "parent.hex" << false;
    QTest::newRow("an image through the folder's link to itself") << "Blink"
                                                                  << "blink.hex" << true;
}

void BadInputTest::links_that_loop_or_lead_back() {
    QFETCH(QString, folder);
    QFETCH(QString, image);
    QFETCH(bool, flashes);
    const QString lib = fixture.library();
    make_file(lib + QStringLiteral("/loose.hex"));
    make_file(fixture.path(QStringLiteral("beside the library.hex")));
    make_file(lib + QStringLiteral("/Blink/blink.hex"));
    // Relative targets are stored as given and resolve from the folder that holds the link, not
    // from the working directory. A target need not exist yet, which lets the two halves of a loop
    // be made one after the other.
    const auto link = [](const char *target, const QString &at) {
        return QFile::link(QString::fromUtf8(target), at);
    };
    QVERIFY(link(".", lib + QStringLiteral("/self")));
    QVERIFY(link("..", lib + QStringLiteral("/up")));
    QVERIFY(link("loop b", lib + QStringLiteral("/loop a")));
    QVERIFY(link("loop a", lib + QStringLiteral("/loop b")));
    QVERIFY(link("loop b.hex", lib + QStringLiteral("/Blink/loop a.hex")));
    QVERIFY(link("loop a.hex", lib + QStringLiteral("/Blink/loop b.hex")));
    QVERIFY(link("itself.hex", lib + QStringLiteral("/Blink/itself.hex")));
    QVERIFY(link("..", lib + QStringLiteral("/Blink/parent.hex")));
    QVERIFY(link(".", lib + QStringLiteral("/Blink/again")));
    reload();
    // Links that lead nowhere are no folders; those that lead back are folders like any other.
    QCOMPARE(entries_of(parts().folder_combo),
             (QStringList{QStringLiteral("Blink"), QStringLiteral("self"), QStringLiteral("up")}));

    if (flashes) {
        const QString failure = flash_from_library(folder, image);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        return;
    }
    QVERIFY(pick(parts().folder_combo, folder));
    // A link that loops is still offered by its name; it is refused only when FLASH is pressed.
    QVERIFY(pick(parts().hex_combo, image));
    const QList<CaughtBox> boxes = press_flash();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, NO_FIRMWARE);
    QVERIFY(avrdude->arguments().isEmpty());
    // A folder reached through a link to itself lists its own images, without going round again.
    fixture.dialog_answer = lib + QStringLiteral("/Blink/again/again/again/blink.hex");
    // Three passes through "again" end at Blink/blink.hex, and the refusal just before must not
    // keep this flash from succeeding.
    QTest::mouseClick(parts().browse_hex_button, Qt::LeftButton);
    QCOMPARE(press_flash().value(0).title, QStringLiteral("Success"));
}

// The window and its message boxes need a QApplication, which this macro's main() creates before
// it runs the tests.
QTEST_MAIN(BadInputTest)
#include "bad_input_test.moc"
