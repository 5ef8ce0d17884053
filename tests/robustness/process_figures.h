// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPixmapCache>
#include <QString>

// What the test process holds: open descriptors and resident memory, for the soak runs' leak checks.
// Qt keeps the pixmaps that it draws icons into in a cache of up to 10 MiB, and Qt 6.8 adds the icon of
// every message box that it shows: a bounded cache that takes hundreds of boxes to fill, which spans of
// a few dozen flashes would read as a leak of some 12 KiB a box. The soak runs turn it off, so that the
// resident size that they compare holds no cache that is still filling.
inline void turn_off_pixmap_cache() {
    QPixmapCache::setCacheLimit(0);
}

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

// Empty unless the resident size, sampled after a warm-up and after each of two spans of as many
// flashes, grew over both spans by at least the given leak per flash. A leak grows both spans alike;
// what the first flashes fill (the heap's arenas, Qt's caches) settles, and grows one span at most, so
// the limit can sit far below what a single total would need. AddressSanitizer holds freed memory
// back on purpose, and its leak check does this job there.
inline QString resident_growth(qint64 start_kib, qint64 middle_kib, qint64 end_kib, int flashes_per_span,
                               qint64 leak_bytes_per_flash) {
    const qint64 first = middle_kib - start_kib;
    const qint64 second = end_kib - middle_kib;
#ifdef __SANITIZE_ADDRESS__
    Q_UNUSED(first);
    Q_UNUSED(second);
    Q_UNUSED(flashes_per_span);
    Q_UNUSED(leak_bytes_per_flash);
    return {};
#else
    const qint64 leak_kib_per_span = leak_bytes_per_flash * flashes_per_span / 1024;
    if (qMin(first, second) < leak_kib_per_span)
        return {};
    return QStringLiteral("the resident size grew by %1 KiB and then by %2 KiB over two spans of %3 flashes "
                          "(from %4 KiB to %5 KiB)")
        .arg(first)
        .arg(second)
        .arg(flashes_per_span)
        .arg(start_kib)
        .arg(end_kib);
#endif
}
