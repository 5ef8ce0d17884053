// SPDX-License-Identifier: GPL-3.0-or-later
#include "tavrelle.h"

#include "avrdude_console.h"
#include "avrdude_paths.h"
#include "catalogue.h"
#include "serial_ports.h"
#include "window_icon_platform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QImageReader>
#include <QPointer>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QStyleOptionButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

constexpr int WINDOW_SIZE = 380;
constexpr int PAD_X = 10;
constexpr int PAD_Y = 5;
constexpr int FLASH_PAD_Y = 15;
constexpr int FLASH_WIDTH_CHARS = 22;
constexpr int VERSION_RIGHT = 8;
constexpr int VERSION_BOTTOM = 5;

// Widths in characters are counted in the font's digit zero, as classic toolkits do.
int width_for_characters(const QPushButton *button, int characters) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QFontMetrics metrics = button->fontMetrics();
    const QSize text_area(characters * metrics.horizontalAdvance(QLatin1Char('0')), metrics.height());
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text_area, button).width();
}

// The program's icon in each size that the build rendered from its SVG (app/CMakeLists.txt), the
// smallest first: the X window's _NET_WM_ICON lists them in this order, and xprop shows no more of it
// than its first 250 000 bytes.
QIcon program_icon() {
    const QDir renders(QStringLiteral(":/icon"));
    QList<std::pair<int, QString>> by_size;
    for (const QString &name : renders.entryList(QDir::Files)) {
        const QString path = renders.filePath(name);
        by_size.append({QImageReader(path).size().width(), path});
    }
    std::sort(by_size.begin(), by_size.end());
    QIcon icon;
    for (const auto &[size, path] : std::as_const(by_size))
        icon.addFile(path, QSize(size, size));
    return icon;
}

// Makes the window's controls unavailable while it lives, then gives them back as they were, the focus
// included. Qt refuses a disabled widget's input, from the mouse, the keyboard and assistive technology
// alike, and draws and announces it as unavailable. Input made meanwhile is dropped, not kept: a click
// or a key press made during a long flash must not start a command, nor close the outcome box, once it
// is done. The window itself stays enabled, so that the boxes it opens take input.
class UnavailableControls {
public:
    UnavailableControls(QWidget *window, const QList<QWidget *> &controls)
        : focused(window->focusWidget()) {
        for (QWidget *control : controls) {
            if (control->isEnabled()) {
                control->setEnabled(false);
                disabled.append(control);
            }
        }
    }
    ~UnavailableControls() {
        for (QWidget *control : std::as_const(disabled))
            control->setEnabled(true);
        // Qt moved the focus off each control as it disabled it. Set back here, the focus goes to the
        // control that had it once the window is active again, after the outcome box.
        if (focused)
            focused->setFocus(Qt::OtherFocusReason);
    }
    UnavailableControls(const UnavailableControls &) = delete;
    UnavailableControls &operator=(const UnavailableControls &) = delete;

private:
    const QPointer<QWidget> focused;
    QList<QWidget *> disabled;
};

} // namespace

WindowSeams WindowSeams::system() {
    return {list_serial_ports, [](QWidget *parent) {
                return QFileDialog::getOpenFileName(parent, QStringLiteral("Select HEX file"), QString(),
                                                    QStringLiteral("HEX files (*.hex)"));
            }};
}

Tavrelle::Tavrelle(WindowSeams window_seams)
    : QWidget(nullptr)
    , seams(std::move(window_seams)) {
    setWindowTitle(QStringLiteral("Tavrelle"));
    if constexpr (window_icon_platform::SET_BY_THE_WINDOW)
        setWindowIcon(program_icon());
    setFixedSize(WINDOW_SIZE, WINDOW_SIZE);
    create_widgets();
    const QScopedValueRollback holding(holding_boxes, true);
    refresh_com_ports();
    refresh_firmware_folders();
}

void Tavrelle::create_widgets() {
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(PAD_X, PAD_Y, PAD_X, PAD_Y);
    stack->setSpacing(2 * PAD_Y);
    stack->addWidget(com_label, 0, Qt::AlignLeft);
    stack->addWidget(combobox);
    stack->addWidget(refresh_com_button, 0, Qt::AlignHCenter);
    stack->addWidget(folder_label, 0, Qt::AlignLeft);
    stack->addWidget(folder_combo);
    stack->addWidget(hex_label, 0, Qt::AlignLeft);
    stack->addWidget(hex_combo);
    stack->addWidget(reload_firmware_button, 0, Qt::AlignHCenter);
    stack->addWidget(browse_hex_button, 0, Qt::AlignHCenter);
    stack->addSpacing(FLASH_PAD_Y - PAD_Y);
    stack->addWidget(flash_button, 0, Qt::AlignHCenter);
    flash_button->setFixedWidth(width_for_characters(flash_button, FLASH_WIDTH_CHARS));
    stack->addSpacing(FLASH_PAD_Y - PAD_Y);
    stack->addStretch();

    // Assistive technology names each box by its label; with no '&' in the text, no shortcut.
    com_label->setBuddy(combobox);
    folder_label->setBuddy(folder_combo);
    hex_label->setBuddy(hex_combo);

    version_label->setFont(QFont(QStringLiteral("Segoe UI"), 8));
    QPalette gray_text = version_label->palette();
    gray_text.setColor(QPalette::WindowText, QColor(QStringLiteral("gray")));
    version_label->setPalette(gray_text);
    version_label->adjustSize();
    // The stack leaves the version label's corner free, so that the label never covers a widget.
    stack->setContentsMargins(PAD_X, PAD_Y, PAD_X, VERSION_BOTTOM + version_label->height());
    // A large system font can need more room than the window's size: the window then takes the
    // stack's minimum, still fixed, rather than squeezing and clipping the widgets.
    setFixedSize(size().expandedTo(stack->minimumSize()));
    place_version_label();

    connect(refresh_com_button, &QPushButton::clicked, this, &Tavrelle::refresh_com_ports);
    connect(folder_combo, &BoundComboBox::picked, this, &Tavrelle::on_folder_change);
    connect(reload_firmware_button, &QPushButton::clicked, this, &Tavrelle::refresh_firmware_folders);
    connect(browse_hex_button, &QPushButton::clicked, this, &Tavrelle::browse_hex);
    connect(flash_button, &QPushButton::clicked, this, &Tavrelle::flash);
}

// Everything in the window that takes input, top to bottom.
QList<QWidget *> Tavrelle::controls() const {
    return {combobox,          refresh_com_button, folder_combo, hex_combo, reload_firmware_button,
            browse_hex_button, flash_button};
}

void Tavrelle::place_version_label() {
    version_label->move(width() - VERSION_RIGHT - version_label->width(),
                        height() - VERSION_BOTTOM - version_label->height());
}

void Tavrelle::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place_version_label();
}

void Tavrelle::closeEvent(QCloseEvent *event) {
    // Ending the program would leave the board half written.
    if (flashing)
        event->ignore();
    else
        QWidget::closeEvent(event);
}

void Tavrelle::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Queued, so that show() returns and the window is on screen before the box's event loop runs.
    if (held_box)
        QMetaObject::invokeMethod(this, &Tavrelle::show_held_box, Qt::QueuedConnection);
}

void Tavrelle::refresh_com_ports() {
    const QStringList ports = seams.list_ports();
    combobox->set_entries(ports, ports.value(0));
}

void Tavrelle::refresh_firmware_folders() {
    QStringList folders;
    try {
        folders = discover_firmware_folders();
    } catch (const ListingError &failure) {
        report_listing_error(failure);
        return;
    }
    folder_combo->set_entries(folders, {});
    hex_map = {};
    listed_folder.clear();
    hex_combo->set_entries({}, {});
}

void Tavrelle::on_folder_change() {
    FirmwareMap images;
    try {
        images = discover_hex_files(folder_var.get());
    } catch (const ListingError &failure) {
        // The images on offer stay, so the folder box goes back to the folder they came from.
        folder_var.set(listed_folder);
        report_listing_error(failure);
        return;
    }
    hex_map = images;
    listed_folder = folder_var.get();
    const QStringList names = hex_map.keys();
    hex_combo->set_entries(names, names.value(0));
}

void Tavrelle::browse_hex() {
    const QString path = seams.choose_hex_file(this);
    if (path.isEmpty())
        return;
    const QString name = QFileInfo(path).fileName();
    hex_map = {};
    hex_map.append(name, path);
    hex_combo->set_entries({name}, name);
    folder_var.set(MANUAL_SELECTION);
    listed_folder = MANUAL_SELECTION;
}

void Tavrelle::flash() {
    const QScopedValueRollback busy(flashing, true);
    const QString port = com_var.get();
    const std::optional<QString> image = hex_map.value(hex_var.get());

    if (port.isEmpty()) {
        show_box(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("No COM port selected"));
        return;
    }
    // QFileInfo follows links, so a link counts as what it points to and a dangling one fails.
    if (!image || image->isEmpty() || !QFileInfo(*image).isFile()) {
        show_box(QMessageBox::Critical, QStringLiteral("Error"),
                 QStringLiteral("No valid firmware selected"));
        return;
    }
    // Refused here rather than by avrdude, which would report a cut-off or garbled name.
    const QString unreadable = unreadable_avrdude_path(AVRDUDE_CONF(), *image, AvrdudePathLimits::machine());
    if (!unreadable.isEmpty()) {
        show_box(QMessageBox::Critical, QStringLiteral("Error"), unreadable);
        return;
    }
    // Taken after the probe, whose own open takes and lets go of the same lock, and held while avrdude
    // writes: programs that honour the lock keep off the port, also between the probe and avrdude's open.
    std::optional<PortLock> lock = check_com_available(port) ? PortLock::take(port) : std::nullopt;
    if (!lock) {
        show_box(
            QMessageBox::Critical, QStringLiteral("COM Port Busy"),
            port + QStringLiteral(" is currently in use.\n\nClose Arduino IDE, Serial Monitor, or any other "
                                  "application using this port, then try again."));
        return;
    }

    const QStringList command = avrdude_command(AVRDUDE_EXE(), AVRDUDE_CONF(), port, *image);
    // No other command runs until this one has ended, its box included.
    const UnavailableControls unavailable(this, controls());
    // Lives until the outcome box is closed, so that avrdude's account stays readable beside it.
    const AvrdudeConsole console;
    const RunOutcome outcome = run_avrdude(command, port, console);
    // avrdude has let go of the port: it is free for other programs while the box is read.
    lock.reset();
    if (outcome.succeeded())
        show_box(QMessageBox::Information, QStringLiteral("Success"),
                 QStringLiteral("Flashing completed successfully"));
    else if (outcome.kind == RunOutcome::Kind::FailedToStart)
        show_box(QMessageBox::Critical, QStringLiteral("Error"), describe_failed_run(command, outcome));
    else
        show_box(QMessageBox::Critical, QStringLiteral("Flashing Failed"),
                 describe_failed_run(command, outcome));
}

RunOutcome Tavrelle::run_avrdude(const QStringList &command, const QString &port,
                                 const AvrdudeConsole &console) {
    // The same listing that fills the port box tells whether the board is still there; it never opens
    // the port.
    const auto port_listed = [&] { return seams.list_ports().contains(port); };
    // run_command serves events while avrdude runs: the window goes on answering the window system, so
    // that neither the desktop nor Windows offers to end a program that looks hung in the middle of
    // writing the board. The pointer shows that it is busy.
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    const auto cursor_back = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    return run_command(command, port_listed, {}, &console);
}

void Tavrelle::report_listing_error(const ListingError &failure) {
    show_box(QMessageBox::Critical, QStringLiteral("Error"),
             QStringLiteral("Could not read %1: %2.")
                 .arg(QDir::toNativeSeparators(failure.subject()), failure.reason()));
}

void Tavrelle::show_box(QMessageBox::Icon icon, const QString &title, const QString &text) {
    if (holding_boxes) {
        held_box = HeldBox{icon, title, text};
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    // The texts carry paths, port names and avrdude's command line, never markup: a folder named
    // "<b>v2 fw" must read as it is named, not as a bold "v2 fw".
    box.setTextFormat(Qt::PlainText);
    // After avrdude's console came up, the box would otherwise open behind it, without the keyboard.
    // It is raised once exec() has shown it: a show() of its own before exec() makes Qt 6.8 show the
    // box a second time, and assistive technology announces it twice.
    QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
    });
    box.exec();
}

void Tavrelle::show_held_box() {
    if (const std::optional<HeldBox> box = std::exchange(held_box, std::nullopt))
        show_box(box->icon, box->title, box->text);
}
