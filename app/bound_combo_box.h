// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

class BoundComboBox;

// A text value bound to one read-only drop-down: the user's pick is written into it, and what the
// program writes into it is what the box shows, whether or not it is one of the box's entries.
// Either side may end first: the one that ends unbinds the other.
class TextVar {
public:
    TextVar() = default;
    TextVar(const TextVar &) = delete;
    TextVar &operator=(const TextVar &) = delete;
    ~TextVar();

    const QString &get() const { return text; }
    void set(const QString &value);

private:
    friend class BoundComboBox;
    QString text;
    BoundComboBox *box = nullptr;
};

// A read-only drop-down that shows the text of its bound value. A plain QComboBox can only show
// one of its entries, but the folder box must read "(Manual Selection)" while it lists the folders.
// Assistive technology reads the shown text too, as it reads a plain QComboBox's current entry.
class BoundComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit BoundComboBox(TextVar &value, QWidget *parent = nullptr);
    ~BoundComboBox() override;

    // Replaces the entries; the bound value, and so what the box shows, stays as it is.
    void set_entries(const QStringList &entries);
    QStringList entries() const;

    // The text on the box's face; empty once the bound value has ended.
    QString shown_text() const { return value ? value->get() : QString(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend class TextVar;
    void show_value();

    TextVar *value;
};
