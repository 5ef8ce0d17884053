// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The code page of UTF-8, in which avrdude.exe's manifest asks Windows to give it its arguments.
inline constexpr unsigned UTF8_CODE_PAGE = 65001;

// How Windows turns a text into the bytes of a code page for a program that gets its arguments in it:
// those bytes, or nothing where a letter of it has no exact counterpart there (Windows would pass
// another letter in its place) or the code page is unknown.
using CodePageConversion = std::optional<QByteArray> (*)(const QString &text, unsigned code_page);

// What a machine lets avrdude read of the paths that it is given.
struct AvrdudePathLimits {
    // The code page in which avrdude gets its arguments: UTF-8 where its manifest takes effect (Windows
    // 10 version 1903 on, Wine, and every other system), otherwise Windows' ANSI code page, into which
    // Windows turns each letter that the code page lacks into its nearest one or a question mark.
    unsigned code_page = UTF8_CODE_PAGE;
    // The longest configuration path that avrdude keeps whole, in bytes of that code page: avrdude 7.1
    // copies -C into a buffer of PATH_MAX bytes, its last one the terminating NUL, and cuts the rest.
    qsizetype config_bytes = 0;
    // The longest path that avrdude can open, in UTF-16 units, its terminating NUL not counted; 0 for no
    // limit. Unless long paths are enabled on the machine, Windows opens a path that a program names in
    // a code page (as avrdude does) only where it fits MAX_PATH (260) units with its NUL: 259 at most.
    qsizetype open_units = 0;
    // How a path turns into the bytes of a code page other than UTF-8; none where avrdude always gets
    // UTF-8, so that any other code page counts as unknown.
    CodePageConversion in_code_page = nullptr;

    // This machine's.
    static AvrdudePathLimits machine();
};

// Why avrdude could not read the configuration or the image path as it is, in a text for the user
// that says what to do; empty text where it can read both, so that they are passed as they are.
QString unreadable_avrdude_path(const QString &config, const QString &image, const AvrdudePathLimits &limits);
