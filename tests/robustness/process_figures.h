// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPixmapCache>
#include <QString>

#include <malloc.h>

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

// What the program holds of the C library's heap: what malloc handed out and nobody freed. A leak that
// is served from memory freed before (a page that an earlier flash left half empty) grows it at once,
// while the resident size stays flat until that memory is used up.
inline qint64 heap_in_use_kib() {
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<qint64>((heap.uordblks + heap.hblkhd) / 1024);
}

// What the leak checks compare, sampled after a warm-up and after each of two spans of as many flashes.
struct MemorySample {
    qint64 resident_kib;
    qint64 heap_kib;
};

inline MemorySample sample_memory() {
    return {resident_kib(), heap_in_use_kib()};
}

// Empty unless the resident size or the heap in use grew over both spans by at least the given leak
// per flash. A leak grows both spans alike; what the first flashes fill (the heap's arenas, Qt's
// caches) settles, and grows one span at most, so the limit can sit far below what a single total
// would need. AddressSanitizer holds freed memory back on purpose and keeps a heap of its own, and its
// leak check does this job there.
inline QString memory_growth(const MemorySample (&samples)[3], int flashes_per_span,
                             qint64 leak_bytes_per_flash) {
#ifdef __SANITIZE_ADDRESS__
    Q_UNUSED(samples);
    Q_UNUSED(flashes_per_span);
    Q_UNUSED(leak_bytes_per_flash);
    return {};
#else
    const qint64 leak_kib_per_span = leak_bytes_per_flash * flashes_per_span / 1024;
    const auto growth = [&](const char *what, qint64 MemorySample::*figure) -> QString {
        const qint64 first = samples[1].*figure - samples[0].*figure;
        const qint64 second = samples[2].*figure - samples[1].*figure;
        if (qMin(first, second) < leak_kib_per_span)
            return {};
        return QStringLiteral("%1 grew by %2 KiB and then by %3 KiB over two spans of %4 flashes "
                              "(from %5 KiB to %6 KiB)")
            .arg(QLatin1String(what))
            .arg(first)
            .arg(second)
            .arg(flashes_per_span)
            .arg(samples[0].*figure)
            .arg(samples[2].*figure);
    };
    const QString resident = growth("the resident size", &MemorySample::resident_kib);
    return resident.isEmpty() ? growth("the heap in use", &MemorySample::heap_kib) : resident;
#endif
}
