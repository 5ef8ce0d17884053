// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <functional>

struct CaughtBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Answers every message box the program shows, as a user pressing its button would, and keeps
// what each box said. The boxes are modal, so their own event loop runs the catcher's timer.
class BoxCatcher : public QObject {
public:
    BoxCatcher() {
        connect(&poll, &QTimer::timeout, this, &BoxCatcher::answer_open_boxes);
        poll.start(5);
    }

    QList<CaughtBox> boxes;
    // Shown each box before it is answered, to look at the program while the box is open.
    std::function<void(QMessageBox *box)> looking;

    // Whatever was caught so far, forgotten afterwards.
    QList<CaughtBox> take() { return std::exchange(boxes, {}); }

private:
    void answer_open_boxes() {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box || !box->isVisible())
                continue;
            if (looking)
                looking(box);
            boxes.append({box->icon(), box->windowTitle(), box->text()});
            box->defaultButton() ? box->defaultButton()->click() : box->accept();
        }
    }

    QTimer poll;
};
