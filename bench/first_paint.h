// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

inline long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// For the parent's breakdown of the start-up into its steps.
inline void print_stamp(const char *step, long long ns) {
    std::printf("%s_ns %lld\n", step, ns);
}

// Prints the monotonic clock, in nanoseconds, once the window's first frame is out, and ends the
// program; the parent that started it holds the clock's reading from just before the start.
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
                print_stamp("first_paint", monotonic_ns());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    bool seen = false;
};
