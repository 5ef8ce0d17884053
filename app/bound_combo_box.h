// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

// A read-only drop-down that shows a text of its own: the user's last pick or the program's last
// write, whether or not it is one of the box's entries. A plain QComboBox can only show one of its
// entries, but the folder box must read "(Manual Selection)" while it lists the folders.
// Assistive technology reads the shown text too, as it reads a plain QComboBox's current entry, and
// hears each program write once, with the text that the write leaves on the box.
class BoundComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit BoundComboBox(QWidget *parent = nullptr);

    // The text on the box's face.
    const QString &shown_text() const { return shown; }
    void set_shown_text(const QString &text);
    // Replaces the entries and the shown text in one write.
    void set_entries(const QStringList &entries, const QString &text);

    // Whether a program write is under way, during which what QComboBox itself reports is not yet
    // what the box will show.
    bool writing() const { return write_under_way; }

signals:
    // The user has picked an entry from the list, also the one already shown; the box shows it by
    // now. Program writes do not emit it.
    void picked(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void write(const QStringList *entries, const QString &text);

    QString shown;
    bool write_under_way = false;
};

// The shown text of one of a window's boxes, read and written through the box, which holds it. The
// window makes it once the box exists and ends it before the box.
class ShownText {
public:
    explicit ShownText(BoundComboBox &box)
        : box(box) {}
    ShownText(const ShownText &) = delete;
    ShownText &operator=(const ShownText &) = delete;

    const QString &get() const { return box.shown_text(); }
    void set(const QString &text) { box.set_shown_text(text); }

private:
    BoundComboBox &box;
};
