// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue.h"

#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

ListingError::ListingError(const QString &what_could_not_be_read, const QString &reason)
    : std::runtime_error((what_could_not_be_read + QStringLiteral(": ") + reason).toStdString())
    , what(what_could_not_be_read)
    , why(reason) {}

QString resource_base() {
#ifdef TAVRELLE_PACKAGED_RESOURCE_DIR
    // The packaged build names its resource folder relative to the installed executable.
    return QDir::cleanPath(
        QDir(QCoreApplication::applicationDirPath()).filePath(TAVRELLE_PACKAGED_RESOURCE_DIR));
#else
    return QDir::currentPath();
#endif
}

QString resource_path(const QStringList &components) {
    QString path = resource_base();
    for (const QString &component : components)
        path = QDir(path).filePath(component);
    return path;
}

namespace {

struct ResourcePaths {
    QString avrdude_exe =
        resource_path({QStringLiteral("avrdude"), QLatin1String(platform::AVRDUDE_EXECUTABLE_NAME)});
    QString avrdude_conf = resource_path({QStringLiteral("avrdude"), QStringLiteral("avrdude.conf")});
    QString firmware_dir = resource_path({QStringLiteral("firmware")});
};

const ResourcePaths &resource_paths() {
    static const ResourcePaths paths;
    return paths;
}

// Lists every entry but "." and "..", hidden ones and dangling links included, in the order in
// which the file system returns them. A missing folder, or a file, has no entries.
template <typename Visit> void list_entries(const QString &dir_path, Visit visit) {
    // Only the file system's own error tells a folder that may not be read, or that lies behind one
    // that may not be entered, from a missing one: an iterator of Qt's yields nothing for either, and
    // on Windows QFileInfo::isReadable does not look at the folder's permissions.
    std::error_code error;
    std::filesystem::directory_iterator entry(QFileInfo(dir_path).filesystemFilePath(), error);
    if (error == std::errc::permission_denied)
        throw ListingError(dir_path, QStringLiteral("permission denied"));
    if (error) {
        if (!QFileInfo(dir_path).isDir())
            return;
        throw ListingError(dir_path, QString::fromLocal8Bit(error.message()));
    }
    for (const std::filesystem::directory_iterator end; entry != end; entry.increment(error))
        visit(*entry);
    if (error)
        throw ListingError(dir_path, QString::fromLocal8Bit(error.message()));
}

QString name_of(const std::filesystem::directory_entry &entry) {
    return QFileInfo(entry.path()).fileName();
}

} // namespace

void fix_resource_paths() {
    resource_paths();
}

const QString &AVRDUDE_EXE() {
    return resource_paths().avrdude_exe;
}

const QString &AVRDUDE_CONF() {
    return resource_paths().avrdude_conf;
}

const QString &FIRMWARE_DIR() {
    return resource_paths().firmware_dir;
}

QStringList discover_firmware_folders_in(const QString &library_dir) {
    // UTF-8 byte order is code point order; UTF-16 order is not, past the surrogates.
    QList<std::pair<QByteArray, QString>> folders;
    list_entries(library_dir, [&](const std::filesystem::directory_entry &entry) {
        // Follows a link; one that dangles or loops is no folder.
        std::error_code error;
        if (entry.is_directory(error)) {
            const QString name = name_of(entry);
            folders.append({name.toUtf8(), name});
        }
    });
    std::sort(folders.begin(), folders.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

    QStringList names;
    names.reserve(folders.size());
    for (const auto &folder : std::as_const(folders))
        names.append(folder.second);
    return names;
}

QStringList discover_firmware_folders() {
    return discover_firmware_folders_in(FIRMWARE_DIR());
}

FirmwareMap discover_hex_files_in(const QString &folder_path) {
    FirmwareMap images;
    list_entries(folder_path, [&](const std::filesystem::directory_entry &entry) {
        const QString name = name_of(entry);
        if (name.endsWith(QLatin1String(".hex"), Qt::CaseInsensitive))
            images.append(name, QDir(folder_path).filePath(name));
    });
    return images;
}

FirmwareMap discover_hex_files(const QString &folder) {
    return discover_hex_files_in(QDir(FIRMWARE_DIR()).filePath(folder));
}
