// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "avrdude_run.h"
#include "bound_combo_box.h"
#include "firmware_map.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class AvrdudeConsole;
class ListingError;

// The program's version comes from the build alone (TAVRELLE_VERSION, which project() names); the
// window shows it after a "v".
inline const QString APP_VERSION = QStringLiteral("v" TAVRELLE_VERSION);
inline const QString MANUAL_SELECTION = QStringLiteral("(Manual Selection)");

// What the window asks of the world outside its widgets, so that a test can stand in for the
// machine's serial ports and for the user in the file dialog.
struct WindowSeams {
    // The serial ports' names, as list_serial_ports() gives them. The listing does not fail.
    std::function<QStringList()> list_ports;
    // The chosen path, or empty text when the user cancelled.
    std::function<QString(QWidget *parent)> choose_hex_file;

    static WindowSeams system();
};

class Tavrelle : public QWidget {
    Q_OBJECT

public:
    explicit Tavrelle(WindowSeams seams = WindowSeams::system());

    void refresh_com_ports();
    void refresh_firmware_folders();
    void on_folder_change();
    void browse_hex();
    void flash();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend class WindowProbe;

    void create_widgets();
    QList<QWidget *> controls() const;
    RunOutcome run_avrdude(const QStringList &command, const QString &port, const AvrdudeConsole &console);
    void place_version_label();
    void report_listing_error(const ListingError &failure);
    void show_box(QMessageBox::Icon icon, const QString &title, const QString &text);
    void show_held_box();

    // Created in the stack's order, top to bottom, which is the order in which Tab walks them and
    // assistive technology lists them.
    QLabel *const com_label = new QLabel(QStringLiteral("COM Port"), this);
    BoundComboBox *const combobox = new BoundComboBox(this);
    QPushButton *const refresh_com_button = new QPushButton(QStringLiteral("Refresh COM"), this);
    QLabel *const folder_label = new QLabel(QStringLiteral("Firmware Folder"), this);
    BoundComboBox *const folder_combo = new BoundComboBox(this);
    QLabel *const hex_label = new QLabel(QStringLiteral("Firmware File"), this);
    BoundComboBox *const hex_combo = new BoundComboBox(this);
    QPushButton *const reload_firmware_button = new QPushButton(QStringLiteral("Reload Firmware"), this);
    QPushButton *const browse_hex_button = new QPushButton(QStringLiteral("Browse HEX Manually"), this);
    QPushButton *const flash_button = new QPushButton(QStringLiteral("FLASH"), this);
    QLabel *const version_label = new QLabel(QStringLiteral("Version ") + APP_VERSION, this);

    // Each value is the text that its box shows, so each comes after its box.
    ShownText com_var{*combobox};
    ShownText folder_var{*folder_combo};
    ShownText hex_var{*hex_combo};
    FirmwareMap hex_map;

    // The folder box's text when hex_map was last filled: what it goes back to when the folder picked
    // since cannot be listed, so that the window never shows one folder and flashes another's image.
    QString listed_folder;

    WindowSeams seams;
    // Set while the flash command runs: the window cannot be closed then.
    bool flashing = false;

    // A box asked for while the constructor runs waits for the window's first show: opened at once, it
    // would run its own event loop before the window exists on screen, with nothing behind it.
    struct HeldBox {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };
    bool holding_boxes = false;
    std::optional<HeldBox> held_box;
};
