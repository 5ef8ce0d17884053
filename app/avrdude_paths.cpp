// SPDX-License-Identifier: GPL-3.0-or-later
#include "avrdude_paths.h"

#include <QDir>

namespace {

// Nothing comes back where the text cannot be given exactly in the code page. UTF-8 is settled
// before the conversion function is looked at, so limits that carry none still work for it.
std::optional<QByteArray> encoded(const QString &text, const AvrdudePathLimits &limits) {
    if (limits.code_page == UTF8_CODE_PAGE)
        return text.toUtf8();
    if (!limits.in_code_page)
        return std::nullopt;
    return limits.in_code_page(text, limits.code_page);
}

// The first letter of the text (a whole code point) that the code page lacks.
QString first_missing_letter(const QString &text, const AvrdudePathLimits &limits) {
    for (qsizetype at = 0; at < text.size();) {
        // A letter outside the BMP takes two UTF-16 units, and half of a pair is no letter to
        // convert or to show. In "a😀b" the steps start at 0, 1 and 3.
        const qsizetype length = text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
        const QString letter = text.mid(at, length);
        if (!encoded(letter, limits))
            return letter;
        at += length;
    }
    return {};
}

// The four texts go in by a single arg() call, so a "%3" within a path stays as it is.
QString missing_letter_text(const QString &what, const QString &path, const QString &letter,
                            unsigned code_page, const QString &remedy) {
    return QStringLiteral("%1 %2 holds the letter \"%3\", which avrdude cannot be given on this Windows: "
                          "before Windows 10 version 1903, Windows passes avrdude its arguments in code "
                          "page %4, which has no such letter. %5")
        .arg(what, QDir::toNativeSeparators(path), letter, QString::number(code_page), remedy);
}

} // namespace

// The first obstacle found is the one reported, the configuration's before the image's.
QString unreadable_avrdude_path(const QString &config, const QString &image,
                                const AvrdudePathLimits &limits) {
    const QString move_program = QStringLiteral(
        "Move Tavrelle's folder to a shorter path with plain names only, such as C:\\Tavrelle.");
    const std::optional<QByteArray> config_bytes = encoded(config, limits);
    if (!config_bytes)
        return missing_letter_text(QStringLiteral("avrdude's configuration file"), config,
                                   first_missing_letter(config, limits), limits.code_page, move_program);
    // Bytes count here, not letters: under a limit of 259, a UTF-8 path of 250 ASCII letters and
    // five "é" makes 260 bytes and is refused.
    if (config_bytes->size() > limits.config_bytes)
        return QStringLiteral("The path of avrdude's configuration file, %1, is %2 bytes long; avrdude reads "
                              "no more than %3 bytes of it. %4")
            .arg(QDir::toNativeSeparators(config), QString::number(config_bytes->size()),
                 QString::number(limits.config_bytes), move_program);
    if (!encoded(image, limits))
        return missing_letter_text(
            QStringLiteral("The image"), image, first_missing_letter(image, limits), limits.code_page,
            QStringLiteral("Give the image and its folders plain names, or copy it into a folder whose path "
                           "has none of these letters, then choose it with Browse HEX Manually."));
    // Without the test for 0, which means no limit, every non-empty path would be refused. With
    // 259, a path of 259 units passes and one of 260 does not. The configuration needs no such
    // check on Windows: its byte limit is the same number, and a converted path never has fewer
    // bytes than units.
    if (limits.open_units > 0 && image.size() > limits.open_units)
        return QStringLiteral("The image's path, %1, is %2 characters long; Windows opens paths of no more "
                              "than %3 characters for avrdude, as long paths are not enabled on this "
                              "Windows. Copy the image into a folder with a shorter path, then choose it "
                              "with Browse HEX Manually.")
            .arg(QDir::toNativeSeparators(image), QString::number(image.size()),
                 QString::number(limits.open_units));
    return {};
}
