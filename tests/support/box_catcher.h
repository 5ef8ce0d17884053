// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QEvent>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <functional>
#include <utility>

struct CaughtBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Answers every message box the program shows, as a user pressing its button would, and keeps
// what each box said. It sees each box as it shows, through an event filter on the application,
// and presses the button from the box's own event loop, once the box runs it.
class BoxCatcher : public QObject {
public:
    BoxCatcher() { qApp->installEventFilter(this); }

    QList<CaughtBox> boxes;
    // Shown each box as it shows, before it is answered, to look at the program while the box is open.
    std::function<void(QMessageBox *box)> looking;

    // Whatever was caught so far, forgotten afterwards.
    QList<CaughtBox> take() { return std::exchange(boxes, {}); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched))
                caught(box);
        }
        return false;
    }

private:
    void caught(QMessageBox *box) {
        if (looking)
            looking(box);
        boxes.append({box->icon(), box->windowTitle(), box->text()});
        QTimer::singleShot(0, box, [box] {
            if (box->isVisible())
                box->defaultButton() ? box->defaultButton()->click() : box->accept();
        });
    }
};
