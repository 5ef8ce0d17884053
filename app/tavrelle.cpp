// SPDX-License-Identifier: GPL-3.0-or-later
#include "tavrelle.h"

#include "avrdude_console.h"
#include "catalogue.h"
#include "serial_ports.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QScopedValueRollback>
#include <QStyleOptionButton>
#include <QVBoxLayout>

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
    setFixedSize(WINDOW_SIZE, WINDOW_SIZE);
    create_widgets();
    refresh_com_ports();
    refresh_firmware_folders();
}

void Tavrelle::create_widgets() {
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(PAD_X, PAD_Y, PAD_X, PAD_Y);
    stack->setSpacing(2 * PAD_Y);

    const auto add_labelled_combo = [&](const QString &label_text) {
        auto *label = new QLabel(label_text, this);
        stack->addWidget(label, 0, Qt::AlignLeft);
        auto *combo = new BoundComboBox(this);
        stack->addWidget(combo);
        // Assistive technology names the box by its label; with no '&' in the text, no shortcut.
        label->setBuddy(combo);
        return combo;
    };
    const auto add_button = [&](const QString &text) {
        auto *button = new QPushButton(text, this);
        stack->addWidget(button, 0, Qt::AlignHCenter);
        return button;
    };

    combobox = add_labelled_combo(QStringLiteral("COM Port"));
    refresh_com_button = add_button(QStringLiteral("Refresh COM"));
    folder_combo = add_labelled_combo(QStringLiteral("Firmware Folder"));
    hex_combo = add_labelled_combo(QStringLiteral("Firmware File"));
    reload_firmware_button = add_button(QStringLiteral("Reload Firmware"));
    browse_hex_button = add_button(QStringLiteral("Browse HEX Manually"));
    stack->addSpacing(FLASH_PAD_Y - PAD_Y);
    flash_button = add_button(QStringLiteral("FLASH"));
    flash_button->setFixedWidth(width_for_characters(flash_button, FLASH_WIDTH_CHARS));
    stack->addSpacing(FLASH_PAD_Y - PAD_Y);
    stack->addStretch();

    version_label = new QLabel(QStringLiteral("Version ") + APP_VERSION, this);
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

    bind_command(refresh_com_button, &QPushButton::clicked, &Tavrelle::refresh_com_ports);
    bind_command(folder_combo, &QComboBox::activated, &Tavrelle::on_folder_change);
    bind_command(reload_firmware_button, &QPushButton::clicked, &Tavrelle::refresh_firmware_folders);
    bind_command(browse_hex_button, &QPushButton::clicked, &Tavrelle::browse_hex);
    bind_command(flash_button, &QPushButton::clicked, &Tavrelle::flash);
}

// A button pressed through assistive technology, or a list picked, is no input event, so the flash
// refuses it here.
template <typename Sender, typename Signal>
void Tavrelle::bind_command(Sender *sender, Signal signal, void (Tavrelle::*command)()) {
    connect(sender, signal, this, [this, command] {
        if (!flashing)
            (this->*command)();
    });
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

bool Tavrelle::eventFilter(QObject *watched, QEvent *event) {
    // Installed while avrdude runs. Input that arrives then is dropped, not kept for later: a click or a key
    // press made during a long flash must not start a command, nor close the outcome box, once it is done.
    if (event->isInputEvent() || event->type() == QEvent::Shortcut)
        return true;
    return QWidget::eventFilter(watched, event);
}

void Tavrelle::refresh_com_ports() {
    QStringList ports;
    try {
        ports = seams.list_ports();
    } catch (const ListingError &failure) {
        report_listing_error(failure);
        return;
    }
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
    hex_combo->set_entries({}, {});
}

void Tavrelle::on_folder_change() {
    FirmwareMap images;
    try {
        images = discover_hex_files(folder_var.get());
    } catch (const ListingError &failure) {
        report_listing_error(failure);
        return;
    }
    hex_map = images;
    const QStringList names = hex_map.keys();
    hex_combo->set_entries(names, names.value(0));
}

void Tavrelle::browse_hex() {
    const QString path = seams.choose_hex_file(this);
    if (path.isEmpty())
        return;
    const QString name = QFileInfo(path).fileName();
    hex_map = {};
    hex_map.insert(name, path);
    hex_combo->set_entries({name}, name);
    folder_var.set(MANUAL_SELECTION);
}

void Tavrelle::flash() {
    // No other command runs until this one has ended, its box included.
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
    if (!check_com_available(port)) {
        show_box(
            QMessageBox::Critical, QStringLiteral("COM Port Busy"),
            port + QStringLiteral(" is currently in use.\n\nClose Arduino IDE, Serial Monitor, or any other "
                                  "application using this port, then try again."));
        return;
    }

    const QStringList command = avrdude_command(AVRDUDE_EXE(), AVRDUDE_CONF(), port, *image);
    // Lives until the outcome box is closed, so that avrdude's account stays readable beside it.
    const AvrdudeConsole console;
    const RunOutcome outcome = run_avrdude(command, port, console);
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
    const auto port_listed = [&] {
        try {
            return seams.list_ports().contains(port);
        } catch (const ListingError &) {
            // A listing that fails says nothing of the board; the time limit still holds.
            return true;
        }
    };
    // The window goes on answering the window system while avrdude runs, so that neither the desktop
    // nor Windows offers to end a program that looks hung in the middle of writing the board.
    qApp->installEventFilter(this);
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    const RunOutcome outcome = run_command(command, port_listed, {}, &console);
    QGuiApplication::restoreOverrideCursor();
    qApp->removeEventFilter(this);
    return outcome;
}

void Tavrelle::report_listing_error(const ListingError &failure) {
    show_box(QMessageBox::Critical, QStringLiteral("Error"),
             QStringLiteral("Could not read %1: %2.")
                 .arg(QDir::toNativeSeparators(failure.subject()), failure.reason()));
}

void Tavrelle::show_box(QMessageBox::Icon icon, const QString &title, const QString &text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    // After avrdude's console came up, the box would otherwise open behind it, without the keyboard.
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}
