// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "stand_in_record.h"
#include "temp_tree.h"
#include "window_fixture.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// A resource base whose avrdude is the stand-in (fake_avrdude.cpp, the program that the test names as
// FAKE_AVRDUDE_PROGRAM), with a configuration file that the stand-in does not read and one image in
// the library, Blink/blink.hex.
class StandInBase {
public:
    // Lays out the resource base; a test case's first step.
    bool lay_out() {
        temp_tree::make_dir(fixture.path(QStringLiteral("avrdude")));
        if (!QFile::copy(QStringLiteral(FAKE_AVRDUDE_PROGRAM), AVRDUDE_EXE()))
            return false;
        temp_tree::make_file(AVRDUDE_CONF(), "# not read by the stand-in\n");
        image = fixture.library() + QStringLiteral("/Blink/blink.hex");
        temp_tree::make_file(image);
        return true;
    }

    // What the stand-in does when it next runs (see fake_avrdude.cpp).
    void set_behaviour(const QByteArray &behaviour) const {
        temp_tree::make_file(fixture.path(QStringLiteral("avrdude/behaviour")), behaviour);
    }

    // Forgets the last run's record, so that the next one shows whether the stand-in ran again.
    void forget_run() const { temp_tree::remove(fixture.path(QStringLiteral("avrdude/received"))); }

    Received received() const { return read_received(fixture.path(QStringLiteral("avrdude/received"))); }
    qint64 stand_in_pid() const { return received().pid(); }

    WindowFixture fixture;
    QString image;
};
