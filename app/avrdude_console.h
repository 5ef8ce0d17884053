// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <memory>

QT_BEGIN_NAMESPACE
class QProcess;
QT_END_NAMESPACE

// Where avrdude's own account of a flash goes: its progress and its errors, which it writes to
// standard error. Where the program has a standard error (a terminal, a file, a pipe; always on
// Linux), avrdude inherits it. A Windows program started from Explorer, the Start menu or a shortcut
// has none: the flash then opens a console window, which avrdude writes into and which stays, with
// avrdude's whole account, until this object ends after the outcome box is closed. The program leaves
// that console as soon as avrdude's start has been tried, and a small holder of its own keeps it
// meanwhile: closing a console ends every program attached to it.
class AvrdudeConsole {
public:
    AvrdudeConsole();
    ~AvrdudeConsole();
    AvrdudeConsole(const AvrdudeConsole &) = delete;
    AvrdudeConsole &operator=(const AvrdudeConsole &) = delete;

    // Has the process write into the console, where the program opened one, and on Windows inherit
    // none of the program's handles but its standard streams. Until take_back(), the console window
    // takes no input: closing it, or a Ctrl+C typed into it, would end avrdude in the middle of
    // writing the board.
    void hand_to(QProcess &process) const;
    // Called once the process's start has been tried, whether it started or not: the program is
    // attached to no console from then on.
    void leave() const;
    // Lets the user scroll and select avrdude's account again, to copy it.
    void take_back() const;

private:
    struct Opened;
    std::unique_ptr<Opened> opened;
};
