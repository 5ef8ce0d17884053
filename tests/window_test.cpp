// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/accessibility.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using namespace temp_tree;

namespace {

// FLASH is as wide as 22 zeros of its font plus the margins that the style gives a push button's
// text, which a button labelled with 22 zeros shows.
int width_of_22_zeros(const QPushButton *flash) {
    // A child widget inherits its parent's font and style, so the reference is measured under the
    // same conditions as FLASH. It is never added to the layout, which leaves the stack unchanged,
    // and as a local it removes itself from the parent when the function returns.
    const QPushButton reference(QString(22, QLatin1Char('0')), flash->parentWidget());
    const QFontMetrics metrics = reference.fontMetrics();
    // What the size hint adds to the bare text is the style's share. With a hint of 190 and a text
    // 176 wide, the margins are 14. The flag measures the text as a push button does for its own
    // hint.
    const int margins =
        reference.sizeHint().width() - metrics.size(Qt::TextShowMnemonic, reference.text()).width();
    // The whole-pixel advance of one zero is multiplied, not the width of the whole string. An
    // advance of 7.4 counts as 7 and gives 22 * 7 = 154 before the margins, where the string
    // itself would be about 163 wide.
    return 22 * metrics.horizontalAdvance(QLatin1Char('0')) + margins;
}

// The style that the window is drawn with: the one a Windows user sees (the suite sets it, as offscreen
// would otherwise draw with Fusion), and Qt's own elsewhere.
#ifdef Q_OS_WIN
const QString window_style = QStringLiteral("windowsvista");
#else
const QString window_style = QStringLiteral("fusion");
#endif

} // namespace

// Qt Test runs the private slots one after another on a single object and calls init() before each
// of them, and before each row of a slot with data. The members therefore outlive a test, while
// every test opens a window of its own. A slot whose name ends in _data supplies the rows for the
// slot of the same name without that ending.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void start_up_lists_ports_and_folders_with_nothing_chosen();
    void start_up_without_ports_or_library();
    void layout_matches_the_design();
    void picking_a_folder_lists_its_images();
    void picking_the_shown_folder_again_lists_it_afresh();
    void picking_an_empty_or_vanished_folder_leaves_nothing_chosen();
    void manual_choice_replaces_the_library_choice();
    void cancelling_the_dialog_keeps_the_choice();
    void reload_drops_every_choice_without_listing_a_folder();
    void refresh_com_takes_the_first_port_again();
    void an_unreadable_folder_is_reported_and_the_window_keeps_what_it_showed_data();
    void an_unreadable_folder_is_reported_and_the_window_keeps_what_it_showed();
    void an_unreadable_library_at_start_up_is_reported_once_the_window_shows();
    void drop_downs_are_labelled_by_the_labels_above_them();
    void program_writes_are_announced();
    void each_action_announces_each_box_once_with_its_final_text();
    void the_keyboard_walks_the_stack_and_picks_a_folder();
    void larger_text_fits_without_overlap_data();
    void larger_text_fits_without_overlap();
    void a_box_holds_its_text_and_the_window_reads_it_there();

private:
    void make_sample_library();
    // What assistive technology lists, which must be what the box itself lists.
    static QStringList entries(BoundComboBox *combo) {
        const QStringList read = read_entries(combo);
        // Every caller compares the result with the list it expects, so the marker put in front
        // makes that comparison fail and says why. If "a" is read where the box lists "a" and "b",
        // the result is "(read differently)", "a".
        return read == entries_of(combo) ? read : QStringList{QStringLiteral("(read differently)")} + read;
    }
    static QList<QWidget *> stacked_widgets(const Tavrelle &window);

    Announcements heard;
    WindowFixture fixture;
    BoxCatcher catcher;
};

// Puts the shared members back to a known start. A test has no library until it calls
// make_sample_library(), and boxes or announcements left over from the test before are discarded,
// so a test that failed halfway does not spoil the next one.
void WindowTest::init() {
    remove(fixture.library());
    // The two ports are deliberately usable as an order check: ttyUSB1 stands before ttyACM0,
    // which is not alphabetical, so a window that sorted its ports would fail the start-up test.
    fixture.ports = {QStringLiteral("/dev/ttyUSB1"), QStringLiteral("/dev/ttyACM0")};
    // An empty answer stands for a dialog that the user cancels. Tests that want a file chosen
    // must set the answer before they click the browse button.
    fixture.dialog_answer.clear();
    fixture.dialogs_opened = 0;
    catcher.take();
    heard.forget();
}

// Returns the widgets in layout order, which for the window's vertical layout is top to bottom.
// Layout items without a widget, such as spacers, are skipped, so an index counts widgets only: 0,
// 3 and 5 are the three text labels, and each drop-down directly follows its label.
QList<QWidget *> WindowTest::stacked_widgets(const Tavrelle &window) {
    QList<QWidget *> stacked;
    for (int i = 0; i < window.layout()->count(); ++i) {
        if (QWidget *widget = window.layout()->itemAt(i)->widget())
            stacked.append(widget);
    }
    return stacked;
}

// The names cover the cases that the tests need. "Blink" is also the beginning of "Blink Fast",
// x.HEX has its ending in capitals, loose.hex lies in the library itself and belongs to no folder,
// and Empty is a folder without images. Call this before opening the window, which reads the
// library's folders as it opens.
void WindowTest::make_sample_library() {
    const QString lib = fixture.library();
    for (const char *file :
         {"Blink/slow.hex", "Blink/fast.hex", "Blink Fast/a.hex", "Other/x.HEX", "loose.hex"})
        make_file(lib + QLatin1Char('/') + QLatin1String(file));
    make_dir(lib + QStringLiteral("/Empty"));
}

void WindowTest::start_up_lists_ports_and_folders_with_nothing_chosen() {
    make_sample_library();
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);

    QCOMPARE(entries(parts.combobox), fixture.ports);
    QCOMPARE(parts.com_var.get(), QStringLiteral("/dev/ttyUSB1"));
    QVERIFY(shows(parts.combobox, QStringLiteral("/dev/ttyUSB1")));
    QVERIFY(shows(parts.folder_combo, QString()));
    QCOMPARE(entries(parts.folder_combo), (QStringList{QStringLiteral("Blink"), QStringLiteral("Blink Fast"),
                                                       QStringLiteral("Empty"), QStringLiteral("Other")}));
    QCOMPARE(parts.folder_var.get(), QString());
    // A drop-down that is filled while empty normally makes its first entry current. An index of
    // -1 shows that nothing is chosen although four folders are on offer, so no images may be
    // listed either.
    QCOMPARE(parts.folder_combo->currentIndex(), -1);
    QCOMPARE(entries(parts.hex_combo), QStringList());
    QCOMPARE(parts.hex_var.get(), QString());
    QVERIFY(shows(parts.hex_combo, QString()));
    QVERIFY(parts.hex_map.isEmpty());
    QVERIFY(catcher.take().isEmpty());
}

void WindowTest::start_up_without_ports_or_library() {
    // The ports are cleared before the window opens, as it lists them while opening. The missing
    // library needs no step here, because init() has removed it.
    fixture.ports.clear();
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    QCOMPARE(entries(parts.combobox), QStringList());
    QCOMPARE(parts.com_var.get(), QString());
    QVERIFY(shows(parts.combobox, QString()));
    QCOMPARE(entries(parts.folder_combo), QStringList());

    // The library is not needed for a manual choice.
    fixture.dialog_answer = fixture.path(QStringLiteral("elsewhere/image.hex"));
    QTest::mouseClick(parts.browse_hex_button, Qt::LeftButton);
    QCOMPARE(parts.hex_var.get(), QStringLiteral("image.hex"));
    // The map answers with an optional, so a name that is not in it differs from a name whose path
    // is an empty text.
    QCOMPARE(parts.hex_map.value(QStringLiteral("image.hex")), std::optional(fixture.dialog_answer));
}

void WindowTest::layout_matches_the_design() {
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    window->show();
    // The layout gives the widgets their final places when the window is shown. Geometry read
    // before this point would not be what a user sees.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QCOMPARE(window->style()->name(), window_style);
    QCOMPARE(window->metaObject()->className(), "Tavrelle");
    QCOMPARE(window->windowTitle(), QStringLiteral("Tavrelle"));
    // Size, minimum and maximum are equal, which is what keeps the user from resizing the window.
    // All three are checked, since the right size alone would not prove that it is fixed.
    QCOMPARE(window->size(), QSize(380, 380));
    QCOMPARE(window->minimumSize(), QSize(380, 380));
    QCOMPARE(window->maximumSize(), QSize(380, 380));

    // The stack, top to bottom, and how each widget sits across the width.
    enum class Across { Left, Stretched, Centred };
    struct Row {
        QWidget *widget;
        QString text;
        Across across;
    };
    QVERIFY(qobject_cast<QVBoxLayout *>(window->layout()));
    const QList<QWidget *> stacked = stacked_widgets(*window);
    // The probe gives access to the boxes and buttons, but the labels are found by their place in
    // the stack, so it is their text that tells whether the right label is there. value() yields
    // null for a place that does not exist, so a stack that is too short reaches the size check
    // below instead of an invalid index.
    const QList<Row> rows = {
        {stacked.value(0), QStringLiteral("COM Port"), Across::Left},
        {parts.combobox, {}, Across::Stretched},
        {parts.refresh_com_button, QStringLiteral("Refresh COM"), Across::Centred},
        {stacked.value(3), QStringLiteral("Firmware Folder"), Across::Left},
        {parts.folder_combo, {}, Across::Stretched},
        {stacked.value(5), QStringLiteral("Firmware File"), Across::Left},
        {parts.hex_combo, {}, Across::Stretched},
        {parts.reload_firmware_button, QStringLiteral("Reload Firmware"), Across::Centred},
        {parts.browse_hex_button, QStringLiteral("Browse HEX Manually"), Across::Centred},
        {parts.flash_button, QStringLiteral("FLASH"), Across::Centred},
    };
    // This has to come before the loop, which uses one index for both lists.
    QCOMPARE(stacked.size(), rows.size());

    int bottom_of_previous = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        QCOMPARE(stacked[i], row.widget);
        if (auto *label = qobject_cast<QLabel *>(row.widget))
            QCOMPARE(label->text(), row.text);
        if (auto *button = qobject_cast<QPushButton *>(row.widget))
            QCOMPARE(button->text(), row.text);

        const QRect box = row.widget->geometry();
        const bool next_to_flash = row.widget == parts.flash_button;
        // The gap runs from the bottom of the widget above, or from the window's top for the first
        // one. A first label 17 high has its top at 5 and its bottom at 22, so the first box must
        // start at 32. FLASH stands 20 below its neighbour, twice the usual distance.
        const int gap = i == 0 ? 5 : next_to_flash ? 5 + 15 : 10;
        QCOMPARE(box.top() - bottom_of_previous, gap);
        // QRect::bottom() is one less than top plus height, so the sum is used to keep the gaps
        // exact.
        bottom_of_previous = box.top() + box.height();
        switch (row.across) {
        case Across::Left:
            QCOMPARE(box.left(), 10);
            break;
        case Across::Stretched:
            QCOMPARE(box.left(), 10);
            // The window is 380 wide, and a margin of 10 on either side leaves 360.
            QCOMPARE(box.width(), 360);
            break;
        case Across::Centred:
            // The middle of the window is at 190. QRect::center() works on whole pixels with an
            // inclusive right edge: a button 100 wide that starts at 140 ends at 239 and reports
            // 189, although it is exactly centred. Hence the tolerance of one pixel.
            QVERIFY2(qAbs(box.center().x() - 190) <= 1, qPrintable(row.text));
            // FLASH is wider than its short text asks for. Its width is checked after the loop
            // against 22 zeros instead of its size hint.
            if (row.widget != parts.flash_button)
                QCOMPARE(box.width(), row.widget->sizeHint().width());
            break;
        }
    }
    QCOMPARE(parts.flash_button->width(), width_of_22_zeros(parts.flash_button));

    QLabel *version = parts.version_label;
    // The version that project() names, after a "v".
    QCOMPARE(version->text(), QStringLiteral("Version v" PROJECT_VERSION));
    QCOMPARE(APP_VERSION, QStringLiteral("v" PROJECT_VERSION));
    QCOMPARE(version->font().family(), QStringLiteral("Segoe UI"));
    QCOMPARE(version->font().pointSize(), 8);
    QCOMPARE(version->palette().color(QPalette::WindowText), QColor(QStringLiteral("gray")));
    // right() and bottom() name the last pixel inside the label, so one is added to get its edge.
    // The label must end at 372 across and 375 down, that is 8 and 5 pixels from the window's
    // corner.
    QCOMPARE(version->geometry().right() + 1, 380 - 8);
    QCOMPARE(version->geometry().bottom() + 1, 380 - 5);
    // The version label is not part of the stack, so the layout does not keep the two apart. This
    // checks that it starts below FLASH.
    QVERIFY(version->geometry().top() > bottom_of_previous);
}

void WindowTest::picking_a_folder_lists_its_images() {
    make_sample_library();
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    // The expected names come from the same listing function that the program offers, so this test
    // does not fix an order of its own. It only requires that the box keeps the order of the
    // listing and that the first name becomes the choice.
    const QStringList listed = discover_hex_files(QStringLiteral("Blink")).keys();

    QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink")));
    QCOMPARE(parts.folder_var.get(), QStringLiteral("Blink"));
    QVERIFY(shows(parts.folder_combo, QStringLiteral("Blink")));
    QCOMPARE(parts.hex_map.keys(), listed);
    QCOMPARE(entries(parts.hex_combo), listed);
    QCOMPARE(parts.hex_var.get(), listed.first());
    QVERIFY(shows(parts.hex_combo, listed.first()));
    QCOMPARE(parts.hex_map.value(QStringLiteral("slow.hex")),
             std::optional(fixture.library() + QStringLiteral("/Blink/slow.hex")));

    // Another image of the list changes only the image.
    QVERIFY(pick(parts.hex_combo, listed.last()));
    QCOMPARE(parts.hex_var.get(), listed.last());
    QVERIFY(shows(parts.hex_combo, listed.last()));
    QCOMPARE(parts.hex_map.keys(), listed);
    QCOMPARE(parts.folder_var.get(), QStringLiteral("Blink"));

    // Another folder replaces the images; a port pick changes only the port.
    QVERIFY(pick(parts.folder_combo, QStringLiteral("Other")));
    QCOMPARE(entries(parts.hex_combo), QStringList{QStringLiteral("x.HEX")});
    QCOMPARE(parts.hex_var.get(), QStringLiteral("x.HEX"));
    QVERIFY(pick(parts.combobox, QStringLiteral("/dev/ttyACM0")));
    QCOMPARE(parts.com_var.get(), QStringLiteral("/dev/ttyACM0"));
    QVERIFY(shows(parts.combobox, QStringLiteral("/dev/ttyACM0")));
    QCOMPARE(parts.hex_var.get(), QStringLiteral("x.HEX"));
}

// Picking the entry that is already shown does not change the box's index. This test passes only
// if such a pick still counts as one and reads the folder from disk again.
void WindowTest::picking_the_shown_folder_again_lists_it_afresh() {
    make_sample_library();
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink")));
    // The last image is chosen so that the return to the first one, checked at the end, can only
    // come from a fresh listing.
    QVERIFY(pick(parts.hex_combo, parts.hex_map.keys().last()));

    remove(fixture.library() + QStringLiteral("/Blink/slow.hex"));
    make_file(fixture.library() + QStringLiteral("/Blink/new.hex"));
    QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink")));

    const QStringList listed = discover_hex_files(QStringLiteral("Blink")).keys();
    // Blink held slow.hex and fast.hex. With slow.hex gone and new.hex added there are two again,
    // so the count alone would not show the change, and new.hex is looked for by name.
    QCOMPARE(listed.size(), 2);
    QVERIFY(listed.contains(QStringLiteral("new.hex")));
    QCOMPARE(entries(parts.hex_combo), listed);
    QCOMPARE(parts.hex_var.get(), listed.first());
}

void WindowTest::picking_an_empty_or_vanished_folder_leaves_nothing_chosen() {
    make_sample_library();
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink")));

    QVERIFY(pick(parts.folder_combo, QStringLiteral("Empty")));
    QCOMPARE(entries(parts.hex_combo), QStringList());
    QCOMPARE(parts.hex_var.get(), QString());
    QVERIFY(parts.hex_map.isEmpty());

    // Going back to Blink first fills the image box again, so the pick that follows has something
    // to clear.
    QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink")));
    // The folder disappears after the window has listed it, so its entry can still be picked. A
    // folder that no longer exists counts as one without images and opens no message box, unlike a
    // folder that exists but may not be read.
    remove(fixture.library() + QStringLiteral("/Blink Fast"));
    QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink Fast")));
    QCOMPARE(parts.folder_var.get(), QStringLiteral("Blink Fast"));
    QCOMPARE(entries(parts.hex_combo), QStringList());
    QCOMPARE(parts.hex_var.get(), QString());
    QVERIFY(catcher.take().isEmpty());
}

void WindowTest::manual_choice_replaces_the_library_choice() {
    make_sample_library();
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink")));
    const QStringList folders = entries(parts.folder_combo);

    // Neither the ending nor the existence of the chosen file is the dialog's business.
    fixture.dialog_answer = fixture.path(QStringLiteral("my images/Ünïcode Fïrmware.ihx"));
    QTest::mouseClick(parts.browse_hex_button, Qt::LeftButton);
    QCOMPARE(fixture.dialogs_opened, 1);
    QCOMPARE(parts.folder_var.get(), MANUAL_SELECTION);
    QVERIFY(shows(parts.folder_combo, QStringLiteral("(Manual Selection)")));
    QVERIFY(!face_shows(parts.folder_combo, QStringLiteral("Blink")));
    // The mismatch that the next check provokes on purpose is logged as a warning. The expectation
    // must be set before the call, and Qt Test fails the test if the warning does not come, so
    // this also proves that the box reads as the manual text.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("reads a text \"\\(Manual Selection\\)\"")));
    QVERIFY(!reads_as(parts.folder_combo, QStringLiteral("Blink")));
    // The manual text is shown without becoming an entry: the list still offers just the library's
    // folders.
    QCOMPARE(entries(parts.folder_combo), folders);
    // The key is the bare file name that the box shows, and the value is the full path that the
    // dialog returned. The images of Blink must be gone from the map, not merely hidden.
    QCOMPARE(parts.hex_map.keys(), QStringList{QStringLiteral("Ünïcode Fïrmware.ihx")});
    QCOMPARE(parts.hex_map.value(QStringLiteral("Ünïcode Fïrmware.ihx")),
             std::optional(fixture.dialog_answer));
    QCOMPARE(entries(parts.hex_combo), QStringList{QStringLiteral("Ünïcode Fïrmware.ihx")});
    QCOMPARE(parts.hex_var.get(), QStringLiteral("Ünïcode Fïrmware.ihx"));
    QVERIFY(shows(parts.hex_combo, QStringLiteral("Ünïcode Fïrmware.ihx")));

    // A second manual choice replaces the first; a folder pick replaces the manual choice.
    fixture.dialog_answer = fixture.path(QStringLiteral("b.hex"));
    QTest::mouseClick(parts.browse_hex_button, Qt::LeftButton);
    QCOMPARE(parts.hex_map.keys(), QStringList{QStringLiteral("b.hex")});
    QVERIFY(pick(parts.folder_combo, QStringLiteral("Other")));
    QCOMPARE(parts.folder_var.get(), QStringLiteral("Other"));
    QCOMPARE(parts.hex_map.keys(), QStringList{QStringLiteral("x.HEX")});
}

void WindowTest::cancelling_the_dialog_keeps_the_choice() {
    make_sample_library();
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    // Gathers the folder, the image, the images on offer and the text on show at the moment of the
    // call, so that one comparison covers all of them. It must be called again after each action,
    // since a stored result does not follow the window.
    const auto snapshot = [&] {
        return QStringList{parts.folder_var.get(), parts.hex_var.get(), parts.hex_map.keys().join('|'),
                           entries(parts.hex_combo).join('|'), parts.folder_combo->shown_text()};
    };

    QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink")));
    const QStringList library_choice = snapshot();
    // The answer is still the empty one from init(), so this click is a cancelled dialog.
    QTest::mouseClick(parts.browse_hex_button, Qt::LeftButton);
    QCOMPARE(snapshot(), library_choice);

    fixture.dialog_answer = fixture.path(QStringLiteral("manual.hex"));
    QTest::mouseClick(parts.browse_hex_button, Qt::LeftButton);
    const QStringList manual_choice = snapshot();
    // Without this the fixture would give the earlier answer again, and the third click would
    // choose manual.hex once more instead of cancelling.
    fixture.dialog_answer.clear();
    QTest::mouseClick(parts.browse_hex_button, Qt::LeftButton);
    QCOMPARE(snapshot(), manual_choice);
    // Three clicks must have opened three dialogs. An unchanged window would otherwise also fit a
    // button that does nothing.
    QCOMPARE(fixture.dialogs_opened, 3);
}

void WindowTest::reload_drops_every_choice_without_listing_a_folder() {
    make_sample_library();
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    fixture.dialog_answer = fixture.path(QStringLiteral("manual.hex"));
    QTest::mouseClick(parts.browse_hex_button, Qt::LeftButton);
    // The folder is made after the window has opened, so it can only appear if the reload reads
    // the library again.
    make_dir(fixture.library() + QStringLiteral("/Added"));

    // Were the empty folder value listed as a folder, the library's loose image would show.
    QTest::mouseClick(parts.reload_firmware_button, Qt::LeftButton);
    QCOMPARE(parts.folder_var.get(), QString());
    QVERIFY(shows(parts.folder_combo, QString()));
    QVERIFY(entries(parts.folder_combo).contains(QStringLiteral("Added")));
    QCOMPARE(entries(parts.hex_combo), QStringList());
    QCOMPARE(parts.hex_var.get(), QString());
    QVERIFY(shows(parts.hex_combo, QString()));
    QVERIFY(parts.hex_map.isEmpty());
    // A reload concerns the firmware only and leaves the port alone.
    QCOMPARE(parts.com_var.get(), QStringLiteral("/dev/ttyUSB1"));
}

void WindowTest::refresh_com_takes_the_first_port_again() {
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    // This port is also in the next list, in second place. That the refresh ends on ttyS0 shows
    // that it takes the first port even when the earlier choice is still available.
    QVERIFY(pick(parts.combobox, QStringLiteral("/dev/ttyACM0")));

    fixture.ports = {QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyACM0")};
    QTest::mouseClick(parts.refresh_com_button, Qt::LeftButton);
    QCOMPARE(entries(parts.combobox), fixture.ports);
    QCOMPARE(parts.com_var.get(), QStringLiteral("/dev/ttyS0"));
    QVERIFY(shows(parts.combobox, QStringLiteral("/dev/ttyS0")));

    fixture.ports.clear();
    QTest::mouseClick(parts.refresh_com_button, Qt::LeftButton);
    QCOMPARE(entries(parts.combobox), QStringList());
    QCOMPARE(parts.com_var.get(), QString());
    QVERIFY(shows(parts.combobox, QString()));
}

void WindowTest::an_unreadable_folder_is_reported_and_the_window_keeps_what_it_showed_data() {
    QTest::addColumn<QString>("before");
    QTest::newRow("a listed folder") << "folder";
    QTest::newRow("the manual choice") << "manual";
    // No branch of the test matches this value, so the window stays as it opened.
    QTest::newRow("nothing chosen") << "nothing";
}

void WindowTest::an_unreadable_folder_is_reported_and_the_window_keeps_what_it_showed() {
    QFETCH(QString, before);
    make_sample_library();
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    if (before == QLatin1String("folder")) {
        QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink")));
        // Choosing the last image makes a silent new listing visible, since that would put the
        // first image back.
        QVERIFY(pick(parts.hex_combo, parts.hex_map.keys().last()));
    } else if (before == QLatin1String("manual")) {
        fixture.dialog_answer = fixture.path(QStringLiteral("manual.hex"));
        QTest::mouseClick(parts.browse_hex_button, Qt::LeftButton);
    }
    // The three boxes as they read and look, and the images on offer.
    const auto state = [&] {
        // Joins what the value says with whether the box shows it. A value "Blink" over a box that
        // shows something else becomes "Blink (shown otherwise)", so a comparison of two states
        // also catches a box and a value that have drifted apart.
        const auto shown = [](BoundComboBox *combo, const QString &text) {
            return text + (shows(combo, text) ? QString() : QStringLiteral(" (shown otherwise)"));
        };
        return QStringList{shown(parts.combobox, parts.com_var.get()),
                           shown(parts.folder_combo, parts.folder_var.get()),
                           shown(parts.hex_combo, parts.hex_var.get()),
                           entries(parts.folder_combo).join(QLatin1Char('|')),
                           entries(parts.hex_combo).join(QLatin1Char('|')),
                           parts.hex_map.keys().join(QLatin1Char('|'))};
    };
    const QStringList shown_before = state();
    QStringList while_told;
    // The catcher calls this for a message box while the box is open. It records the state that a
    // user would see behind the message, which a check made after the box has closed would miss.
    catcher.looking = [&](QMessageBox *) { while_told = state(); };
    // A failed check returns from the test early, while the catcher lives on. The guard drops the
    // function in every case, so that it cannot run later with references to variables that have
    // ended.
    const auto stop_looking = qScopeGuard([&] { catcher.looking = {}; });

    const QString locked = fixture.library() + QStringLiteral("/Other");
    {
        // The folder is unreadable only inside this block. The guard object ends with it, so the
        // checks below and the clean-up before the next test meet a readable folder again.
        const DeniedListing denied(locked);
        if (!denied.holds())
            QSKIP("Wine runs this program as root here, which reads a folder whatever its permissions");
        QVERIFY(pick(parts.folder_combo, QStringLiteral("Other")));
    }
    const auto boxes = catcher.take();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(boxes[0].text,
             QStringLiteral("Could not read %1: permission denied.").arg(QDir::toNativeSeparators(locked)));
    // The window shows one state while it tells of the folder, and afterwards: the one it showed.
    QCOMPARE(while_told, shown_before);
    QCOMPARE(state(), shown_before);

    // The same goes for a reload of a library that cannot be read.
    while_told.clear();
    {
        const DeniedListing denied(fixture.library());
        QTest::mouseClick(parts.reload_firmware_button, Qt::LeftButton);
    }
    QCOMPARE(catcher.take().size(), 1);
    QCOMPARE(while_told, shown_before);
    QCOMPARE(state(), shown_before);
}

void WindowTest::an_unreadable_library_at_start_up_is_reported_once_the_window_shows() {
    make_sample_library();
    std::unique_ptr<Tavrelle> window;
    {
        // Only the opening of the window happens under the denial. The window is declared outside
        // the block because it has to outlive it: the reload at the end must find the library
        // readable.
        const DeniedListing denied(fixture.library());
        if (!denied.holds())
            QSKIP("Wine runs this program as root here, which reads a folder whatever its permissions");
        window = fixture.open_window();
    }
    const WindowProbe parts(*window);
    // A box from the constructor would run its event loop before the window is on screen.
    QVERIFY(catcher.take().isEmpty());
    // The library's failure leaves the folder box empty but does not stop the rest of the
    // start-up, as the port is listed and chosen all the same.
    QCOMPARE(entries(parts.folder_combo), QStringList());
    QCOMPARE(parts.com_var.get(), QStringLiteral("/dev/ttyUSB1"));

    bool window_shown = false;
    QWidget *box_parent = nullptr;
    // The findings are stored and checked later. A check macro in here would return from this
    // function only and let the test run on.
    catcher.looking = [&](QMessageBox *box) {
        window_shown = window->isVisible();
        box_parent = box->parentWidget();
    };
    const auto stop_looking = qScopeGuard([&] { catcher.looking = {}; });
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The message may come some time after the window is exposed, so the check is repeated while
    // events are processed. It looks at the list directly, because take() empties it and would
    // lose the box between two tries.
    QTRY_COMPARE(catcher.boxes.size(), 1);
    const auto boxes = catcher.take();
    QCOMPARE(boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(boxes[0].text, QStringLiteral("Could not read %1: permission denied.")
                                .arg(QDir::toNativeSeparators(fixture.library())));
    QVERIFY(window_shown);
    QCOMPARE(box_parent, window.get());

    // Told once: not again when the window shows again, nor for a listing that works.
    window->hide();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Gives a report that was still queued the chance to open its box before the test concludes
    // that there is none.
    QCoreApplication::processEvents();
    QTest::mouseClick(parts.reload_firmware_button, Qt::LeftButton);
    QVERIFY(catcher.take().isEmpty());
    QVERIFY(entries(parts.folder_combo).contains(QStringLiteral("Blink")));
}

void WindowTest::drop_downs_are_labelled_by_the_labels_above_them() {
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    const QList<std::pair<BoundComboBox *, QString>> labelled = {
        {parts.combobox, QStringLiteral("COM Port")},
        {parts.folder_combo, QStringLiteral("Firmware Folder")},
        {parts.hex_combo, QStringLiteral("Firmware File")},
    };
    const QList<QWidget *> stacked = stacked_widgets(*window);
    for (const auto &[combo, label] : labelled) {
        const auto relations = QAccessible::queryAccessibleInterface(combo)->relations(QAccessible::Label);
        // There must be exactly one label, since assistive technology would otherwise read out
        // several names or none for the box. The relation leads from the box to the widget that
        // labels it.
        QCOMPARE(relations.size(), 1);
        QCOMPARE(relations.first().first->text(QAccessible::Name), label);
        // The label is the widget just above its box.
        QCOMPARE(relations.first().first->object(), stacked.value(stacked.indexOf(combo) - 1));
    }
}

void WindowTest::program_writes_are_announced() {
    make_sample_library();
    fixture.ports = {QStringLiteral("/dev/ttyS0")};
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    // The announcements were forgotten in init(), before the window existed, so what is heard here
    // was sent while it opened. The boxes with nothing chosen must have announced an empty text,
    // not kept silent.
    QCOMPARE(heard.last_value(parts.combobox), std::optional(QStringLiteral("/dev/ttyS0")));
    QCOMPARE(heard.last_value(parts.folder_combo), std::optional(QString()));
    QCOMPARE(heard.last_value(parts.hex_combo), std::optional(QString()));

    // Keeps silence apart from an announced empty text, which would both look empty in a failure
    // message.
    const auto announced = [&](BoundComboBox *combo) {
        return heard.last_value(combo).value_or(QStringLiteral("(nothing)"));
    };
    heard.forget();
    QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink")));
    QCOMPARE(announced(parts.folder_combo), QStringLiteral("Blink"));
    QCOMPARE(announced(parts.hex_combo), parts.hex_map.keys().first());
    // A folder pick has no effect on the port, and a box that announced itself anyway would
    // distract a listener with a change that did not happen.
    QVERIFY(!heard.last_value(parts.combobox));

    heard.forget();
    fixture.dialog_answer = fixture.path(QStringLiteral("manual.hex"));
    QTest::mouseClick(parts.browse_hex_button, Qt::LeftButton);
    QCOMPARE(announced(parts.folder_combo), MANUAL_SELECTION);
    QCOMPARE(announced(parts.hex_combo), QStringLiteral("manual.hex"));

    heard.forget();
    QTest::mouseClick(parts.reload_firmware_button, Qt::LeftButton);
    QCOMPARE(announced(parts.folder_combo), QString());
    QCOMPARE(announced(parts.hex_combo), QString());

    heard.forget();
    fixture.ports = {QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyS0")};
    QTest::mouseClick(parts.refresh_com_button, Qt::LeftButton);
    QCOMPARE(announced(parts.combobox), QStringLiteral("/dev/ttyACM0"));
    QVERIFY(!heard.last_value(parts.folder_combo));
}

void WindowTest::each_action_announces_each_box_once_with_its_final_text() {
    make_sample_library();
    std::unique_ptr<Tavrelle> window;
    // A function and not an object, because there is no window to look into until the start-up
    // action has run. Each call takes a new probe of the current window.
    const auto parts = [&] { return WindowProbe(*window); };
    const QString first_in_blink = discover_hex_files(QStringLiteral("Blink")).keys().value(0);

    // Each action against what a screen reader hears from each box: one value change carrying the
    // box's final text, or none for a box that the action leaves alone. Each action starts from the
    // one before it, so that every box has something else to show first.
    struct Action {
        const char *what;
        std::function<bool()> act;
        QStringList com, folder, hex;
    };
    // A list holding this text expects one announcement of an empty text, whereas an empty list
    // expects no announcement at all.
    const QString none;
    // The order matters, as every action relies on the state that the one before it leaves. Reload
    // Firmware, for instance, follows a folder pick, so that both boxes have a text to lose.
    const QList<Action> actions = {
        {"start-up",
         [&] {
             window = fixture.open_window();
             return true;
         },
         {QStringLiteral("/dev/ttyUSB1")},
         {none},
         {none}},
        {"a folder pick",
         [&] { return pick(parts().folder_combo, QStringLiteral("Blink")); },
         {},
         {QStringLiteral("Blink")},
         {first_in_blink}},
        {"another folder pick",
         [&] { return pick(parts().folder_combo, QStringLiteral("Other")); },
         {},
         {QStringLiteral("Other")},
         {QStringLiteral("x.HEX")}},
        {"a port pick",
         [&] { return pick(parts().combobox, QStringLiteral("/dev/ttyACM0")); },
         {QStringLiteral("/dev/ttyACM0")},
         {},
         {}},
        {"Refresh COM",
         [&] {
             // The port chosen just before stays in the list but moves to second place, so the box
             // has to change to ttyS0 and announce that alone, without the steps in between.
             fixture.ports = {QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyACM0")};
             QTest::mouseClick(parts().refresh_com_button, Qt::LeftButton);
             return true;
         },
         {QStringLiteral("/dev/ttyS0")},
         {},
         {}},
        {"Browse HEX Manually",
         [&] {
             fixture.dialog_answer = fixture.path(QStringLiteral("manual.hex"));
             QTest::mouseClick(parts().browse_hex_button, Qt::LeftButton);
             return true;
         },
         {},
         {MANUAL_SELECTION},
         {QStringLiteral("manual.hex")}},
        {"a folder pick after the manual choice",
         [&] { return pick(parts().folder_combo, QStringLiteral("Blink")); },
         {},
         {QStringLiteral("Blink")},
         {first_in_blink}},
        {"Reload Firmware",
         [&] {
             QTest::mouseClick(parts().reload_firmware_button, Qt::LeftButton);
             return true;
         },
         {},
         {none},
         {none}},
        {"Refresh COM to no ports",
         [&] {
             fixture.ports.clear();
             QTest::mouseClick(parts().refresh_com_button, Qt::LeftButton);
             return true;
         },
         {none},
         {},
         {}},
    };
    for (const Action &action : actions) {
        // Cleared before each action, so the lists below hold what this action alone has caused. A
        // box that is first emptied and then filled would show up here with two values.
        heard.forget();
        QVERIFY2(action.act(), action.what);
        // Quoted, so that one empty text and none at all read differently.
        const auto told = [&](const QStringList &values) {
            QStringList quoted;
            for (const QString &value : values)
                quoted.append(QLatin1Char('"') + value + QLatin1Char('"'));
            // An empty text gives start-up: "" and no announcement gives start-up: with nothing
            // after it. The action's name in front tells which one failed.
            return QLatin1String(action.what) + QStringLiteral(": ") + quoted.join(QStringLiteral(", "));
        };
        QCOMPARE(told(heard.values(parts().combobox)), told(action.com));
        QCOMPARE(told(heard.values(parts().folder_combo)), told(action.folder));
        QCOMPARE(told(heard.values(parts().hex_combo)), told(action.hex));
        QVERIFY(catcher.take().isEmpty());
    }
}

void WindowTest::the_keyboard_walks_the_stack_and_picks_a_folder() {
    make_sample_library();
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    window->show();
    // Waits for the window to be active and not merely exposed, because a widget has the keyboard
    // focus only in the active window.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    // Tab walks the stack's widgets top to bottom and comes round to the first again.
    const QList<QWidget *> tab_order = {
        parts.combobox,    parts.refresh_com_button,     parts.folder_combo,
        parts.hex_combo,   parts.reload_firmware_button, parts.browse_hex_button,
        parts.flash_button};
    QCOMPARE(QApplication::focusWidget(), parts.combobox);
    // The index runs up to and including the number of widgets. With seven of them, the last step
    // compares with entry 7 % 7 = 0, the port box, and so checks that the focus comes round.
    for (qsizetype i = 1; i <= tab_order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), tab_order[i % tab_order.size()]);
    }

    // The focus is back on the port box. Two steps lead over Refresh COM to the folder box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), parts.folder_combo);
    const QSignalSpy picks(parts.folder_combo, &BoundComboBox::picked);
    // Each run of the handler lists the picked folder's images into the image box.
    const QSignalSpy listings(parts.hex_combo->model(), &QAbstractItemModel::rowsInserted);
    QTest::keyClick(parts.folder_combo, Qt::Key_Space);
    QAbstractItemView *list = parts.folder_combo->view();
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    // Steps down by what the list shows and not by a fixed number of presses. The limit of ten
    // ends the test with a failure if the entry is never reached, where the loop would otherwise
    // run for ever.
    for (int presses = 0; list->currentIndex().data().toString() != QStringLiteral("Blink Fast"); ++presses) {
        QVERIFY(presses < 10);
        QTest::keyClick(list, Qt::Key_Down);
    }
    // Moving through the open list picks nothing yet.
    QCOMPARE(picks.count(), 0);
    QCOMPARE(listings.count(), 0);
    QCOMPARE(parts.folder_var.get(), QString());
    QTest::keyClick(list, Qt::Key_Return);
    // The list may take a moment to close after the key, so this waits for it instead of checking
    // once.
    QTRY_VERIFY(!list->isVisible());

    QCOMPARE(picks.count(), 1);
    QCOMPARE(picks.first().value(0).toString(), QStringLiteral("Blink Fast"));
    // Blink Fast holds a single image, so one listing inserts rows once. A second insertion would
    // mean that the handler ran twice for one pick.
    QCOMPARE(listings.count(), 1);
    QCOMPARE(parts.folder_var.get(), QStringLiteral("Blink Fast"));
    QVERIFY(reads_as(parts.folder_combo, QStringLiteral("Blink Fast")));
    QCOMPARE(entries(parts.hex_combo), discover_hex_files(QStringLiteral("Blink Fast")).keys());
    QCOMPARE(parts.hex_var.get(), QStringLiteral("a.hex"));

    // Space presses a button.
    for (int tabs = 0; tabs < 3; ++tabs)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Three steps lead from the folder box over the image box and Reload Firmware to this button.
    QCOMPARE(QApplication::focusWidget(), parts.browse_hex_button);
    fixture.dialog_answer = fixture.path(QStringLiteral("manual.hex"));
    QTest::keyClick(parts.browse_hex_button, Qt::Key_Space);
    QCOMPARE(fixture.dialogs_opened, 1);
    QVERIFY(reads_as(parts.folder_combo, MANUAL_SELECTION));
    // The manual choice has rewritten the folder box, but that is the program's doing. The count
    // stays at the one pick made with the keyboard.
    QCOMPARE(picks.count(), 1);
}

void WindowTest::larger_text_fits_without_overlap_data() {
    QTest::addColumn<qreal>("points");
    for (const qreal points : {9.0, 12.0, 13.5, 16.0})
        QTest::addRow("%.1f pt", points) << points;
}

void WindowTest::larger_text_fits_without_overlap() {
    QFETCH(const qreal, points);
    const QFont usual = QApplication::font();
    QFont larger = usual;
    larger.setPointSizeF(points);
    // The font is set before the window opens, so that the window works out its fixed size from
    // the larger text. The guard on the next line puts the usual font back even when a check
    // fails, as the setting holds for the whole application and would change the tests that
    // follow.
    QApplication::setFont(larger);
    const auto restore = qScopeGuard([&] { QApplication::setFont(usual); });

    make_sample_library();
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink")));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // Fixed in size: 380 × 380 where the content fits, else the content's minimum.
    const QSize minimum = window->layout()->minimumSize();
    // Each direction is decided by itself. A content minimum of 300 by 410 gives a window of 380
    // by 410.
    QCOMPARE(window->size(), QSize(qMax(380, minimum.width()), qMax(380, minimum.height())));
    QCOMPARE(window->minimumSize(), window->size());
    QCOMPARE(window->maximumSize(), window->size());
    qInfo("at %.1f pt: content's minimum %dx%d, window %dx%d", points, minimum.width(), minimum.height(),
          window->width(), window->height());

    const QList<QWidget *> stacked = stacked_widgets(*window);
    QCOMPARE(stacked.size(), 10);
    for (qsizetype i = 0; i < stacked.size(); ++i) {
        const QWidget *widget = stacked[i];
        // Names the widget in a failure by its class and place, such as QPushButton2 for the one
        // in third place.
        const QByteArray name = widget->metaObject()->className() + QByteArray::number(i);
        QVERIFY2(window->rect().contains(widget->geometry()), name);
        QVERIFY2(widget->width() >= widget->sizeHint().width(), name);
        QVERIFY2(widget->height() >= widget->sizeHint().height(), name);
        QVERIFY2(!widget->geometry().intersects(parts.version_label->geometry()), name);
        // Starting after the current widget compares each pair once and never a widget with
        // itself.
        for (qsizetype j = i + 1; j < stacked.size(); ++j)
            QVERIFY2(!widget->geometry().intersects(stacked[j]->geometry()), name);
    }
    QVERIFY(window->rect().contains(parts.version_label->geometry()));
    QCOMPARE(parts.flash_button->width(), width_of_22_zeros(parts.flash_button));
}

void WindowTest::a_box_holds_its_text_and_the_window_reads_it_there() {
    // Heap storage, so that AddressSanitizer sees any touch of a box that has ended.
    auto box = std::make_unique<BoundComboBox>();
    box->set_entries({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b"));
    QCOMPARE(box->shown_text(), QStringLiteral("b"));
    QCOMPARE(box->currentIndex(), 1);
    QVERIFY(shows(box.get(), QStringLiteral("b")));
    box->set_shown_text(QStringLiteral("no entry"));
    // The text matches none of the entries, so the box has no current entry and still shows the
    // text.
    QCOMPARE(box->currentIndex(), -1);
    QVERIFY(shows(box.get(), QStringLiteral("no entry")));
    // The new entries include the text that the box already shows. Passing that text back keeps
    // it, and it now belongs to the second entry, so the index goes from -1 to 1.
    box->set_entries({QStringLiteral("c"), QStringLiteral("no entry")}, box->shown_text());
    QCOMPARE(box->currentIndex(), 1);
    box.reset();

    // The window's values are what its boxes show, whichever side writes them: the program through
    // a value (a manual choice writes the folder's), the user's pick or a write through the box.
    make_sample_library();
    auto window = fixture.open_window();
    {
        const WindowProbe parts(*window);
        fixture.dialog_answer = fixture.path(QStringLiteral("manual.hex"));
        QTest::mouseClick(parts.browse_hex_button, Qt::LeftButton);
        QCOMPARE(parts.folder_combo->shown_text(), MANUAL_SELECTION);
        QVERIFY(shows(parts.folder_combo, MANUAL_SELECTION));

        // The box says that the user has picked once it shows the pick, so the window's handler
        // reads the pick in the value whatever the order of the box's connections.
        const QSignalSpy picks(parts.folder_combo, &BoundComboBox::picked);
        QString shown_when_picked;
        // Reads the window's value, not the signal's argument, at the moment of the signal. If the
        // box reported the pick before showing it, this would still find the manual text.
        connect(parts.folder_combo, &BoundComboBox::picked, this,
                [&] { shown_when_picked = parts.folder_var.get(); });
        QVERIFY(pick(parts.folder_combo, QStringLiteral("Other")));
        QCOMPARE(picks.count(), 1);
        QCOMPARE(picks.first().value(0).toString(), QStringLiteral("Other"));
        QCOMPARE(shown_when_picked, QStringLiteral("Other"));
        QCOMPARE(parts.folder_var.get(), QStringLiteral("Other"));
        QCOMPARE(parts.folder_combo->currentText(), QStringLiteral("Other"));
        QCOMPARE(parts.hex_map.keys(), QStringList{QStringLiteral("x.HEX")});

        // Program writes are no picks.
        parts.folder_combo->set_shown_text(QStringLiteral("Blink"));
        // Both writes change what the box shows, and the value follows them, but the signal count
        // must stay at one. Otherwise the program's own updates would set off the handler meant
        // for the user's picks.
        parts.folder_combo->set_entries({QStringLiteral("Blink")}, QStringLiteral("Blink"));
        QCOMPARE(picks.count(), 1);
        QCOMPARE(parts.folder_var.get(), QStringLiteral("Blink"));
        parts.hex_combo->set_shown_text(QStringLiteral("elsewhere.hex"));
        QCOMPARE(parts.hex_var.get(), QStringLiteral("elsewhere.hex"));
    }
    // The probe and the spy refer to the window's boxes and have ended with the block above, so
    // the window can now be destroyed within the test.
    window.reset();
}

// Supplies main() with a QApplication, which widgets need. The include below it is required
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
