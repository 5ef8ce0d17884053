// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>

// Tells the parent that started the program that a step of the start-up is done, at once. The parent
// times each step by its own clock as the line arrives: under Wine, the program's monotonic clock is
// not the parent's.
inline void report_step(const char *step) {
    std::printf("%s\n", step);
    std::fflush(stdout);
}

// Reports the step "first_paint" once the window's first frame is out, and ends the program.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget *window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            // The top level's paint event comes first in its frame: a zero timer fires only after
            // the children have been painted too and the frame has been flushed to the screen.
            QTimer::singleShot(0, this, [] {
                report_step("first_paint");
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    bool seen = false;
};
