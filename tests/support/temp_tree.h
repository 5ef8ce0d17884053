// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <unistd.h>

// Files and folders for a test, made under one temporary folder.
namespace temp_tree {

inline void make_dir(const QString &path) {
    if (!QDir().mkpath(path))
        qFatal("cannot make folder %s", qPrintable(path));
}

inline void make_file(const QString &path, const QByteArray &content = QByteArrayLiteral(":00000001FF\n")) {
    make_dir(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline void remove(const QString &path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// While alive, the process runs with the rights of an ordinary user, so that permission bits
// count; as root they would not. The saved user stays root so that the rights come back.
class OrdinaryUser {
public:
    OrdinaryUser()
        : was_root(geteuid() == 0) {
        if (was_root && (setresgid(65534, 65534, 0) != 0 || setresuid(65534, 65534, 0) != 0))
            qFatal("cannot drop rights");
    }
    ~OrdinaryUser() {
        if (was_root && (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0))
            qFatal("cannot regain rights");
    }
    OrdinaryUser(const OrdinaryUser &) = delete;
    OrdinaryUser &operator=(const OrdinaryUser &) = delete;

private:
    bool was_root;
};

} // namespace temp_tree
