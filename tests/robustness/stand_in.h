// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "catalogue.h"
#include "support/stand_in_record.h"
#include "support/temp_tree.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// The stand-in avrdude (tests/support/fake_avrdude.cpp) put where the window looks for avrdude, and
// what it recorded of its last start.
class StandInAvrdude {
public:
    // Call once the resource paths are fixed.
    StandInAvrdude() {
        temp_tree::make_dir(QFileInfo(AVRDUDE_EXE()).path());
        if (!QFile::exists(AVRDUDE_EXE()) &&
            !QFile::copy(QStringLiteral(FAKE_AVRDUDE_PROGRAM), AVRDUDE_EXE()))
            qFatal("cannot put the stand-in avrdude in place");
        temp_tree::make_file(AVRDUDE_CONF(), "# not read by the stand-in\n");
        behave("exit 0");
    }

    // "exit N", "signal N" or "hang", for the runs to come.
    void behave(const QByteArray &behaviour) { temp_tree::make_file(beside("behaviour"), behaviour); }

    // Forgets the last run, so that arguments() tells whether another one happened.
    void forget() { QFile::remove(beside("received")); }

    // The arguments of the last run, the program's own path first; empty if none ran since forget().
    QStringList arguments() const { return read_received(beside("received")).arguments; }

    // The image argument avrdude is given for a path.
    static QString image_argument(const QString &path) {
        return QStringLiteral("-Uflash:w:") + path + QStringLiteral(":i");
    }

private:
    static QString beside(const char *name) {
        return QFileInfo(AVRDUDE_EXE()).path() + QLatin1Char('/') + QLatin1String(name);
    }
};
