// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tavrelle.h"

// The window's parts, for tests and benchmarks: its widgets, which they drive as a user does, and
// its selection values and firmware map, which they read. The program itself does not use it.
class WindowProbe {
public:
    explicit WindowProbe(const Tavrelle &window)
        : combobox(window.combobox)
        , folder_combo(window.folder_combo)
        , hex_combo(window.hex_combo)
        , refresh_com_button(window.refresh_com_button)
        , reload_firmware_button(window.reload_firmware_button)
        , browse_hex_button(window.browse_hex_button)
        , flash_button(window.flash_button)
        , version_label(window.version_label)
        , com_var(window.com_var)
        , folder_var(window.folder_var)
        , hex_var(window.hex_var)
        , hex_map(window.hex_map) {}

    BoundComboBox *const combobox;
    BoundComboBox *const folder_combo;
    BoundComboBox *const hex_combo;
    QPushButton *const refresh_com_button;
    QPushButton *const reload_firmware_button;
    QPushButton *const browse_hex_button;
    QPushButton *const flash_button;
    QLabel *const version_label;

    const ShownText &com_var;
    const ShownText &folder_var;
    const ShownText &hex_var;
    const FirmwareMap &hex_map;
};
