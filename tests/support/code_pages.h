// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "avrdude_paths.h"

#include <QByteArray>
#include <QString>

#include <optional>

#ifdef Q_OS_WIN

// Windows' own conversion, the one that the flash uses where avrdude gets an ANSI code page.
inline CodePageConversion code_page_conversion() {
    return AvrdudePathLimits::machine().in_code_page;
}

#else

#include <iconv.h>

// The program converts into no code page outside Windows, where avrdude always gets UTF-8; iconv's
// tables of Windows' code pages show what a Windows in one of them would make of a path.
inline std::optional<QByteArray> iconv_in_code_page(const QString &text, unsigned code_page) {
    const QByteArray name = code_page == UTF8_CODE_PAGE ? QByteArrayLiteral("UTF-8")
                            : code_page == 20127        ? QByteArrayLiteral("ASCII")
                                                        : "CP" + QByteArray::number(code_page);
    const iconv_t converter = iconv_open(name.constData(), "UTF-8");
    if (converter == iconv_t(-1))
        return std::nullopt;
    QByteArray utf8 = text.toUtf8();
    // No code page takes more than four bytes for a letter that UTF-8 writes in one or more.
    QByteArray bytes(utf8.size() * 4 + 4, Qt::Uninitialized);
    char *in = utf8.data();
    size_t in_left = size_t(utf8.size());
    char *out = bytes.data();
    size_t out_left = size_t(bytes.size());
    const bool whole = iconv(converter, &in, &in_left, &out, &out_left) != size_t(-1) &&
                       iconv(converter, nullptr, nullptr, &out, &out_left) != size_t(-1);
    iconv_close(converter);
    if (!whole)
        return std::nullopt;
    bytes.truncate(bytes.size() - qsizetype(out_left));
    return bytes;
}

inline CodePageConversion code_page_conversion() {
    return iconv_in_code_page;
}

#endif
