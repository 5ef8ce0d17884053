// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Display name to full path of the images on offer, in the order in which they were added. Each name
// is there once: the images come from one folder's listing, which names each entry once, or are the
// one image chosen by hand.
class FirmwareMap {
public:
    void append(const QString &name, const QString &path) { entries.append({name, path}); }
    std::optional<QString> value(const QString &name) const;
    QStringList keys() const;
    qsizetype size() const { return entries.size(); }
    bool isEmpty() const { return entries.isEmpty(); }

private:
    QList<std::pair<QString, QString>> entries;
};
