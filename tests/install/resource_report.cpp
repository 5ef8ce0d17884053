// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue.h"

#include <QCoreApplication>
#include <QTextStream>

// Prints what the catalogue of the build it is linked into sees, so that a test can compare an
// installed build with the ordinary one without a window. It is meant to lie beside tavrelle, whose
// folder is where a packaged build looks for its resources.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    fix_resource_paths();
    QTextStream out(stdout);
    out << "resource_base " << resource_base() << '\n';
    out << "avrdude_exe " << AVRDUDE_EXE() << '\n';
    out << "avrdude_conf " << AVRDUDE_CONF() << '\n';
    out << "firmware_dir " << FIRMWARE_DIR() << '\n';
    for (const QString &folder : discover_firmware_folders())
        out << "firmware_folder " << folder << '\n';
    return 0;
}
