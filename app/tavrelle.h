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

class AvrdudeConsole;
class ListingError;

inline const QString APP_VERSION = QStringLiteral("v1.0.5");
inline const QString MANUAL_SELECTION = QStringLiteral("(Manual Selection)");

// What the window asks of the world outside its widgets, so that a test can stand in for the
// machine's serial ports and for the user in the file dialog.
struct WindowSeams {
    std::function<QStringList()> list_ports;
    // The chosen path, or empty text when the user cancelled.
    std::function<QString(QWidget *parent)> choose_hex_file;

    static WindowSeams system();
};

class Tavrelle : public QWidget {
public:
    explicit Tavrelle(WindowSeams seams = WindowSeams::system());

    void refresh_com_ports();
    void refresh_firmware_folders();
    void on_folder_change();
    void browse_hex();
    void flash();

    BoundComboBox *combobox = nullptr;
    BoundComboBox *folder_combo = nullptr;
    BoundComboBox *hex_combo = nullptr;

    const ShownText com_var{combobox};
    const ShownText folder_var{folder_combo};
    const ShownText hex_var{hex_combo};
    FirmwareMap hex_map;

    QPushButton *refresh_com_button = nullptr;
    QPushButton *reload_firmware_button = nullptr;
    QPushButton *browse_hex_button = nullptr;
    QPushButton *flash_button = nullptr;
    QLabel *version_label = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void create_widgets();
    template <typename Sender, typename Signal>
    void bind_command(Sender *sender, Signal signal, void (Tavrelle::*command)());
    RunOutcome run_avrdude(const QStringList &command, const QString &port, const AvrdudeConsole &console);
    void place_version_label();
    void report_listing_error(const ListingError &failure);
    void show_box(QMessageBox::Icon icon, const QString &title, const QString &text);

    WindowSeams seams;
    // Set while the flash command runs: no other command runs then, and the window cannot be closed.
    bool flashing = false;
};
