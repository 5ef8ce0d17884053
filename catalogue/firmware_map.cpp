// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware_map.h"

#include <algorithm>

// Answers lookups with a linear scan of the entries that stops at the first exact, case-sensitive
// match, and lists the names in the order append() received them.
std::optional<QString> FirmwareMap::value(const QString &name) const {
    const auto found = std::find_if(entries.cbegin(), entries.cend(),
                                    [&](const auto &entry) { return entry.first == name; });
    if (found == entries.cend())
        return std::nullopt;
    return found->second;
}

QStringList FirmwareMap::keys() const {
    QStringList names;
    names.reserve(entries.size());
    for (const auto &entry : entries)
        names.append(entry.first);
    return names;
}
