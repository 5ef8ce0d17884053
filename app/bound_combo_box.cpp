// SPDX-License-Identifier: GPL-3.0-or-later
#include "bound_combo_box.h"

#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>

void TextVar::set(const QString &value) {
    text = value;
    if (box)
        box->show_value();
}

BoundComboBox::BoundComboBox(TextVar &bound_value, QWidget *parent)
    : QComboBox(parent)
    , value(bound_value) {
    setEditable(false);
    value.box = this;
    connect(this, &QComboBox::activated, this, [this](int index) { value.text = itemText(index); });
}

BoundComboBox::~BoundComboBox() {
    value.box = nullptr;
}

void BoundComboBox::set_entries(const QStringList &new_entries) {
    const QSignalBlocker quiet(this);
    clear();
    addItems(new_entries);
    show_value();
}

QStringList BoundComboBox::entries() const {
    QStringList texts;
    texts.reserve(count());
    for (int i = 0; i < count(); ++i)
        texts.append(itemText(i));
    return texts;
}

void BoundComboBox::show_value() {
    // The popup opens on the entry that matches the shown text, if there is one.
    const QSignalBlocker quiet(this);
    setCurrentIndex(value.get().isEmpty() ? -1
                                          : findText(value.get(), Qt::MatchExactly | Qt::MatchCaseSensitive));
    update();
}

void BoundComboBox::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = value.get();
    option.currentIcon = {};
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
