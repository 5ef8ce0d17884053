// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "stand_in_record.h"
#include "temp_tree.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <utility>

// The stand-in avrdude (fake_avrdude.cpp, the program that the test names as FAKE_AVRDUDE_PROGRAM) at
// a path of the test's, with a configuration file that it does not read. It records each run, and
// reads what to do, in files beside itself.
class StandIn {
public:
    StandIn(QString exe, QString conf)
        : exe(std::move(exe))
        , conf(std::move(conf)) {}

    // Copies the stand-in into place; a test case's first step.
    bool lay_out() const {
        temp_tree::make_dir(QFileInfo(exe).path());
        if (!QFile::copy(QStringLiteral(FAKE_AVRDUDE_PROGRAM), exe))
            return false;
        temp_tree::make_file(conf, "# not read by the stand-in\n");
        return true;
    }

    QString beside(const QString &name) const { return QFileInfo(exe).dir().filePath(name); }

    // What the stand-in does when it next runs (see fake_avrdude.cpp).
    void set_behaviour(const QByteArray &behaviour) const {
        temp_tree::make_file(beside(QStringLiteral("behaviour")), behaviour);
    }

    // Forgets the last run's record, so that the next one shows whether the stand-in ran again.
    void forget_run() const { temp_tree::remove(beside(QStringLiteral("received"))); }

    Received received() const { return read_received(beside(QStringLiteral("received"))); }
    qint64 stand_in_pid() const { return received().pid(); }

    const QString exe;
    const QString conf;
};

// The stand-in in a temporary folder of its own, with an image beside it: what avrdude's run needs,
// without a resource base or a window.
class StandInFolder : private QTemporaryDir, public StandIn {
public:
    StandInFolder()
        : StandIn(filePath(QStringLiteral("avrdude/") +
                           QFileInfo(QStringLiteral(FAKE_AVRDUDE_PROGRAM)).fileName()),
                  filePath(QStringLiteral("avrdude/avrdude.conf"))) {}

    bool lay_out() const {
        if (!isValid())
            return false;
        temp_tree::make_file(image);
        return StandIn::lay_out();
    }

    QString path(const QString &relative) const { return filePath(relative); }

    const QString image = filePath(QStringLiteral("blink.hex"));
};
