// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// What the test process holds: open descriptors and resident memory, for the soak runs' leak checks.
inline qsizetype open_descriptors() {
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

inline qint64 resident_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Empty when a run left the resident size within a margin that only a leak exceeds, otherwise what
// grew. AddressSanitizer holds freed memory back on purpose, and its leak check does this job there.
inline QString resident_growth(qint64 before_kib, qint64 after_kib) {
#ifdef __SANITIZE_ADDRESS__
    Q_UNUSED(before_kib);
    Q_UNUSED(after_kib);
    return {};
#else
    // Heap fragmentation and Qt's caches move the resident size by a few MiB at most; a leak of even
    // one image path per flash would not stay under this over thousands of flashes and listings.
    constexpr qint64 margin_kib = 20 * 1024;
    if (after_kib - before_kib < margin_kib)
        return {};
    return QStringLiteral("resident size grew from %1 KiB to %2 KiB").arg(before_kib).arg(after_kib);
#endif
}
