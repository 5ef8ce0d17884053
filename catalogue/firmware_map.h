// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Display name to full path of the images on offer, in the order in which they were added.
class FirmwareMap {
public:
    // A name that is already present keeps its place and takes the new path.
    void insert(const QString &name, const QString &path);
    std::optional<QString> value(const QString &name) const;
    QStringList keys() const;
    qsizetype size() const { return entries.size(); }
    bool isEmpty() const { return entries.isEmpty(); }

private:
    QList<std::pair<QString, QString>> entries;
    // Where each name lies in entries: a folder of thousands of images would otherwise take a scan
    // of the whole list for every image added.
    QHash<QString, qsizetype> positions;
};
