// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The code page of UTF-8, in which avrdude.exe's manifest asks Windows to give it its arguments.
inline constexpr unsigned UTF8_CODE_PAGE = 65001;

// What a machine lets avrdude read of the paths that it is given.
struct AvrdudePathLimits {
    // The code page in which avrdude gets its arguments: UTF-8 where its manifest takes effect (Windows
    // 10 version 1903 on, and every other system), otherwise Windows' ANSI code page, into which
    // Windows turns each letter that the code page lacks into its nearest one or a question mark.
    unsigned code_page = UTF8_CODE_PAGE;
    // The longest configuration path that avrdude keeps whole, in bytes of that code page: avrdude 7.1
    // copies -C into a buffer of PATH_MAX bytes, its last one the terminating NUL, and cuts the rest.
    qsizetype config_bytes = 0;
    // The longest path that avrdude can open, in UTF-16 units; 0 for no limit. Windows opens no path
    // of MAX_PATH (260) units or more, the terminating NUL included, for a program that asks for it in
    // a code page (as avrdude does), unless long paths are enabled on the machine.
    qsizetype open_units = 0;

    // This machine's.
    static AvrdudePathLimits machine();
};

// Why avrdude could not read the configuration or the image path as it is, in a text for the user
// that says what to do; empty text where it can read both, so that they are passed as they are.
QString unreadable_avrdude_path(const QString &config, const QString &image, const AvrdudePathLimits &limits);

// The text in the code page, or nothing where a letter of it has no exact counterpart there (Windows
// would pass another letter in its place) or the code page is unknown.
std::optional<QByteArray> in_code_page(const QString &text, unsigned code_page);
