// SPDX-License-Identifier: GPL-3.0-or-later
// Outside Windows avrdude gets its arguments as the bytes that the program passes, UTF-8 here, and
// opens any path that fits PATH_MAX. The code pages are Windows', converted here with iconv for the
// tests that ask what a Windows in that code page would make of a path.
#include "avrdude_paths.h"

#include <climits>
#include <iconv.h>

AvrdudePathLimits AvrdudePathLimits::machine() {
    return {UTF8_CODE_PAGE, PATH_MAX - 1, 0};
}

std::optional<QByteArray> in_code_page(const QString &text, unsigned code_page) {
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
