// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstring>
#include <optional>

#ifdef Q_OS_WIN
#include <aclapi.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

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

// A file of SIZE bytes that holds none: its blocks are never written, so that a test can have a
// file past any 32-bit size without the disk space.
inline void make_sparse_file(const QString &path, qint64 size) {
    make_dir(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        qFatal("cannot make %s of %lld bytes", qPrintable(path), size);
}

// Past 4 GiB: too large for a 32-bit size or offset, signed or not.
constexpr qint64 over_4_gib = (qint64(1) << 32) + 4096;

inline void remove(const QString &path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Whether the file system refuses the name for a file or folder: Windows forbids some characters.
inline bool file_system_refuses(const char *name) {
#ifdef Q_OS_WIN
    return std::strpbrk(name, "\"|*<>\\\t") != nullptr;
#else
    Q_UNUSED(name);
    return false;
#endif
}

#ifdef Q_OS_WIN
// While alive, the folder's permissions deny everyone its listing. Wine turns them into the Linux
// folder's mode bits, so an ordinary user is refused; root, which Wine runs as here, is not.
class DeniedListing {
public:
    explicit DeniedListing(const QString &folder)
        : path(QDir::toNativeSeparators(folder).toStdWString()) {
        set(DENY_ACCESS);
    }
    ~DeniedListing() { set(GRANT_ACCESS); }
    DeniedListing(const DeniedListing &) = delete;
    DeniedListing &operator=(const DeniedListing &) = delete;

    // Whether this process is in fact refused the listing.
    bool holds() const {
        WIN32_FIND_DATAW found{};
        const HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (listing == INVALID_HANDLE_VALUE)
            return GetLastError() == ERROR_ACCESS_DENIED;
        FindClose(listing);
        return false;
    }

private:
    void set(ACCESS_MODE mode) {
        EXPLICIT_ACCESSW entry{};
        wchar_t everyone[] = L"EVERYONE";
        const DWORD rights = mode == DENY_ACCESS ? FILE_LIST_DIRECTORY | FILE_READ_DATA : GENERIC_ALL;
        BuildExplicitAccessWithNameW(&entry, everyone, rights, mode, NO_INHERITANCE);
        PACL acl = nullptr;
        if (SetEntriesInAclW(1, &entry, nullptr, &acl) != ERROR_SUCCESS ||
            SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, acl, nullptr) != ERROR_SUCCESS)
            qFatal("cannot set the permissions of %s", qPrintable(QString::fromStdWString(path)));
        LocalFree(acl);
    }

    std::wstring path;
};
#else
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

// While alive, the folder's permission bits deny everyone its listing, and the process runs with an
// ordinary user's rights, which root's would override.
class DeniedListing {
public:
    explicit DeniedListing(const QString &folder)
        : path(folder)
        , kept(QFile::permissions(folder)) {
        if (!QFile::setPermissions(path, QFileDevice::Permissions()))
            qFatal("cannot set the permissions of %s", qPrintable(path));
        ordinary.emplace();
    }
    ~DeniedListing() {
        ordinary.reset();
        QFile::setPermissions(path, kept);
    }
    DeniedListing(const DeniedListing &) = delete;
    DeniedListing &operator=(const DeniedListing &) = delete;

    // Whether this process is in fact refused the listing.
    bool holds() const { return !QDir(path).isReadable(); }

private:
    const QString path;
    const QFileDevice::Permissions kept;
    std::optional<OrdinaryUser> ordinary;
};
#endif

} // namespace temp_tree
