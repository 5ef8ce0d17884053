// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "stand_in.h"
#include "temp_tree.h"
#include "window_fixture.h"

#include <QString>

// A resource base whose avrdude is the stand-in, with one image in the library, Blink/blink.hex.
class StandInBase : public WindowFixture, public StandIn {
public:
    StandInBase()
        : StandIn(AVRDUDE_EXE(), AVRDUDE_CONF()) {}

    // Lays out the resource base; a test case's first step.
    bool lay_out() const {
        temp_tree::make_file(image);
        return StandIn::lay_out();
    }

    WindowFixture &fixture = *this;
    const QString image = library() + QStringLiteral("/Blink/blink.hex");
};
