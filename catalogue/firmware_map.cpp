#include "firmware_map.h"

#include <algorithm>

void FirmwareMap::insert(const QString &name, const QString &path) {
    auto found =
        std::find_if(entries.begin(), entries.end(), [&](const auto &entry) { return entry.first == name; });
    if (found != entries.end())
        found->second = path;
    else
        entries.append({name, path});
}

std::optional<QString> FirmwareMap::value(const QString &name) const {
    for (const auto &[key, path] : entries) {
        if (key == name)
            return path;
    }
    return std::nullopt;
}

QStringList FirmwareMap::keys() const {
    QStringList names;
    names.reserve(entries.size());
    for (const auto &entry : entries)
        names.append(entry.first);
    return names;
}
