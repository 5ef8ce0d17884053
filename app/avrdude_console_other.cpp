// SPDX-License-Identifier: GPL-3.0-or-later
// Outside Windows a program always has a standard error, which avrdude inherits.
#include "avrdude_console.h"

struct AvrdudeConsole::Opened {};

AvrdudeConsole::AvrdudeConsole() = default;
AvrdudeConsole::~AvrdudeConsole() = default;

void AvrdudeConsole::hand_to(QProcess &) const {}

void AvrdudeConsole::leave() const {}

void AvrdudeConsole::take_back() const {}
