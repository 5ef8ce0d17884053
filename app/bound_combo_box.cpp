// SPDX-License-Identifier: GPL-3.0-or-later
#include "bound_combo_box.h"

#include "platform.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeySequence>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace {

// What Qt's own accessible combo box reports for a read-only QComboBox, with the shown text in
// place of the current entry's text: the popup's list as its one child, the text, the expanded
// state and the action that opens and closes the popup.
class AccessibleBoundComboBox : public QAccessibleWidget {
public:
    explicit AccessibleBoundComboBox(BoundComboBox *box)
        : QAccessibleWidget(box, QAccessible::ComboBox) {}

    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return child && child->object() == box()->view() ? 0 : -1;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        QString text;
        if (kind == QAccessible::Value ||
            (kind == QAccessible::Name && platform::ACCESSIBLE_COMBO_NAME_IS_ITS_TEXT))
            text = box()->shown_text();
        else if (kind == QAccessible::Accelerator)
            text = QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        return text.isEmpty() ? QAccessibleWidget::text(kind) : text;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = isValid() && box()->view()->isVisible();
        return state;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    QString localizedActionDescription(const QString &action) const override {
        return actionNames().contains(action) ? QComboBox::tr("Open the combo box selection popup")
                                              : QString();
    }
    void doAction(const QString &action) override {
        if (!actionNames().contains(action))
            return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    BoundComboBox *box() const { return static_cast<BoundComboBox *>(widget()); }
};

QAccessibleInterface *accessible_bound_combo_box(const QString &class_name, QObject *object) {
    if (class_name == QLatin1String(BoundComboBox::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new AccessibleBoundComboBox(static_cast<BoundComboBox *>(object));
    return nullptr;
}

} // namespace

TextVar::~TextVar() {
    if (box)
        box->value = nullptr;
}

void TextVar::set(const QString &value) {
    text = value;
    if (box)
        box->show_value();
}

BoundComboBox::BoundComboBox(TextVar &bound_value, QWidget *parent)
    : QComboBox(parent)
    , value(&bound_value) {
    // Installing the same factory again does nothing.
    QAccessible::installFactory(accessible_bound_combo_box);
    setEditable(false);
    value->box = this;
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (value)
            value->text = itemText(index);
    });
}

BoundComboBox::~BoundComboBox() {
    if (value)
        value->box = nullptr;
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
    const QString text = shown_text();
    {
        // The popup opens on the entry that matches the shown text, if there is one.
        const QSignalBlocker quiet(this);
        setCurrentIndex(text.isEmpty() ? -1 : findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    update();
    // QComboBox announces its current entry's text, which is not the shown text when that is no
    // entry; this comes last, so the shown text is what a screen reader says.
    QAccessibleValueChangeEvent changed(this, text);
    QAccessible::updateAccessibility(&changed);
}

void BoundComboBox::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = shown_text();
    option.currentIcon = {};
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
