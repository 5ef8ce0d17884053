// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware_map.h"

void FirmwareMap::insert(const QString &name, const QString &path) {
    const auto found = positions.constFind(name);
    if (found != positions.constEnd()) {
        entries[*found].second = path;
        return;
    }
    positions.insert(name, entries.size());
    entries.append({name, path});
}

std::optional<QString> FirmwareMap::value(const QString &name) const {
    const auto found = positions.constFind(name);
    if (found == positions.constEnd())
        return std::nullopt;
    return entries[*found].second;
}

QStringList FirmwareMap::keys() const {
    QStringList names;
    names.reserve(entries.size());
    for (const auto &entry : entries)
        names.append(entry.first);
    return names;
}
