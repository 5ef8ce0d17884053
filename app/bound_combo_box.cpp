// SPDX-License-Identifier: GPL-3.0-or-later
#include "bound_combo_box.h"

#include "bound_combo_box_platform.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeySequence>
#include <QScopedValueRollback>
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
            (kind == QAccessible::Name && bound_combo_box_platform::ACCESSIBLE_COMBO_NAME_IS_ITS_TEXT))
            text = box()->shown_text();
        else if (kind == QAccessible::Accelerator)
            text = QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        return text.isEmpty() ? QAccessibleWidget::text(kind) : text;
    }

    // In the middle of a program write, what QComboBox reports is not what the box shows.
    bool isValid() const override { return QAccessibleWidget::isValid() && !box()->writing(); }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = QAccessibleWidget::isValid() && box()->view()->isVisible();
        return state;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    QString localizedActionDescription(const QString &action) const override {
        return actionNames().contains(action) ? QComboBox::tr("Open the combo box selection popup")
                                              : QString();
    }
    // A disabled box does not open for assistive technology either, as it does not for the mouse or
    // the keyboard.
    void doAction(const QString &action) override {
        if (!actionNames().contains(action) || !box()->isEnabled())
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

// Once, as every application starts, before any box exists: the tests' programs too.
void install_accessible_bound_combo_box() {
    QAccessible::installFactory(accessible_bound_combo_box);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install_accessible_bound_combo_box)

BoundComboBox::BoundComboBox(QWidget *parent)
    : QComboBox(parent) {
    setEditable(false);
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString text = itemText(index);
        shown = text;
        emit picked(text);
    });
}

void BoundComboBox::set_shown_text(const QString &text) {
    write(nullptr, text);
}

void BoundComboBox::set_entries(const QStringList &new_entries, const QString &text) {
    write(&new_entries, text);
}

void BoundComboBox::write(const QStringList *new_entries, const QString &text) {
    {
        // QComboBox announces each change of its current entry on the way (the cleared list, the
        // first entry it takes by itself, the entry that matches the text), which would make a
        // screen reader speak stale texts. Qt passes no event on from an invalid interface, and the
        // box's counts as invalid until the write is done; then the box announces its text once.
        const QSignalBlocker quiet(this);
        const QScopedValueRollback under_way(write_under_way, true);
        if (new_entries) {
            clear();
            addItems(*new_entries);
        }
        shown = text;
        // The popup opens on the entry that matches the shown text, if there is one.
        setCurrentIndex(text.isEmpty() ? -1 : findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    update();
    QAccessibleValueChangeEvent changed(this, shown);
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
