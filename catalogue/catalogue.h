// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "firmware_map.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

// A folder that exists but could not be listed. The command that asked reports it; nothing else
// in the catalogue fails: a missing folder simply has no entries.
class ListingError : public std::runtime_error {
public:
    ListingError(const QString &what_could_not_be_read, const QString &reason);
    QString subject() const { return what; }
    QString reason() const { return why; }

private:
    QString what;
    QString why;
};

// The folder under which avrdude and the firmware library lie: the packaged build's resource
// folder beside its executable, otherwise the working directory at the moment of the call.
QString resource_base();

// The resource base joined with the given components, in order.
QString resource_path(const QStringList &components = {});

// Fixes the three resource paths. The program calls it once while it starts, before any window
// exists; the first call wins, so a later change of the working directory moves nothing.
void fix_resource_paths();

const QString &AVRDUDE_EXE();
const QString &AVRDUDE_CONF();
const QString &FIRMWARE_DIR();

// The library's folders in code point order: every entry of the library that is a directory
// (links followed), hidden ones included. A missing library, or one that is a file, has none.
QStringList discover_firmware_folders_in(const QString &library_dir);
QStringList discover_firmware_folders();

// The images of one library folder in the directory listing's order: every entry whose name ends
// in ".hex" in any case, whatever kind of entry it is. A missing folder gives an empty map.
FirmwareMap discover_hex_files_in(const QString &folder_path);
FirmwareMap discover_hex_files(const QString &folder);
