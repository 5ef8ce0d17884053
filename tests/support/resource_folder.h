// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "catalogue.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A resource base in a temporary folder that is the working directory when the test program fixes
// its resource paths, as a program started from the source finds its own.
class ResourceFolder {
public:
    ResourceFolder() {
        if (!base.isValid() || !QDir::setCurrent(base.path()))
            qFatal("cannot make the resource base");
        // Lets an ordinary user through, for the tests that drop root's rights.
        QFile::setPermissions(base.path(),
                              QFile::permissions(base.path()) | QFile::ReadOther | QFile::ExeOther);
        fix_resource_paths();
    }
    // Windows refuses to remove a folder that is a process's working folder.
    ~ResourceFolder() { QDir::setCurrent(working_folder); }
    ResourceFolder(const ResourceFolder &) = delete;
    ResourceFolder &operator=(const ResourceFolder &) = delete;

    QString library() const { return FIRMWARE_DIR(); }
    QString path(const QString &relative) const { return base.filePath(relative); }

private:
    const QString working_folder = QDir::currentPath();
    QTemporaryDir base;
};
