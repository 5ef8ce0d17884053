// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "box_catcher.h"
#include "catalogue.h"
#include "resource_folder.h"
#include "tavrelle.h"
#include "window_probe.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <initializer_list>
#include <memory>
#include <optional>

// A resource base (resource_folder.h) with the stand-ins for the serial ports and for the user in
// the file dialog.
class WindowFixture : public ResourceFolder {
public:
#ifdef Q_OS_WIN
    // Copies the avrdude.exe built for the Windows package, with its configuration file, into the
    // resource base's avrdude/.
    bool use_system_avrdude() {
        const QDir built(QStringLiteral(AVRDUDE_DIR));
        return QDir().mkpath(path(QStringLiteral("avrdude"))) &&
               QFile::copy(built.filePath(QStringLiteral("avrdude.exe")), AVRDUDE_EXE()) &&
               QFile::copy(built.filePath(QStringLiteral("avrdude.conf")), AVRDUDE_CONF());
    }
#else
    // Points the resource base's avrdude/ at the system's avrdude and its configuration file, those
    // that the package links to.
    bool use_system_avrdude() {
        return QDir().mkpath(path(QStringLiteral("avrdude"))) &&
               QFile::link(QStringLiteral(SYSTEM_AVRDUDE), AVRDUDE_EXE()) &&
               QFile::link(QStringLiteral(SYSTEM_AVRDUDE_CONF), AVRDUDE_CONF());
    }
#endif
    std::unique_ptr<Tavrelle> open_window() {
        return std::make_unique<Tavrelle>(seams());
    }

    WindowSeams seams() {
        return {[this] { return ports; },
                [this](QWidget *) {
                    ++dialogs_opened;
                    return dialog_answer;
                }};
    }

    QStringList ports;
    QString dialog_answer;
    int dialogs_opened = 0;
};

// The entries that a drop-down's list offers, in their order.
inline QStringList entries_of(const QComboBox *box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

// What the window has chosen and what its lists offer, to tell that a command changed none of it.
inline QStringList selection_of(const Tavrelle &window) {
    const WindowProbe parts(window);
    return {parts.com_var.get(),
            parts.folder_var.get(),
            parts.hex_var.get(),
            parts.hex_map.keys().join(QLatin1Char('|')),
            entries_of(parts.combobox).join(QLatin1Char('|')),
            entries_of(parts.folder_combo).join(QLatin1Char('|')),
            entries_of(parts.hex_combo).join(QLatin1Char('|'))};
}

// Picks an entry from the drop-down's list with the mouse, as a user does.
inline bool pick(QComboBox *combo, const QString &entry) {
    const int index = combo->findText(entry, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return false;
    combo->showPopup();
    QAbstractItemView *list = combo->view();
    if (!QTest::qWaitForWindowExposed(list->window()))
        return false;
    const QModelIndex item = list->model()->index(index, 0);
    list->scrollTo(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
    return QTest::qWaitFor([&] { return !list->isVisible(); });
}

// Whether the drop-down's face looks exactly like that of a plain one showing this text as its entry.
inline bool face_shows(QComboBox *combo, const QString &text) {
    // Grabbing first lays the window out, which gives the box its real size.
    const QImage face = combo->grab().toImage();
    // A sibling, so that both are drawn with the same palette and window state.
    QComboBox reference(combo->parentWidget());
    reference.setFont(combo->font());
    reference.setFixedSize(combo->size());
    if (!text.isEmpty())
        reference.addItem(text);
    return face == reference.grab().toImage();
}

// Whether assistive technology reads the drop-down exactly as Qt reads a plain one that shows this
// text as its entry and has the same label, on the platform the test runs on.
inline bool reads_as(QComboBox *combo, const QString &text) {
    QAccessibleInterface *box = QAccessible::queryAccessibleInterface(combo);
    QComboBox reference(combo->parentWidget());
    if (!text.isEmpty())
        reference.addItem(text);
    QLabel reference_label(combo->parentWidget());
    const auto labels = box->relations(QAccessible::Label);
    if (!labels.isEmpty()) {
        reference_label.setText(labels.first().first->text(QAccessible::Name));
        reference_label.setBuddy(&reference);
    }
    QAccessibleInterface *plain = QAccessible::queryAccessibleInterface(&reference);

    const auto differs = [&](const char *what, const auto &read, const auto &expected) {
        if (read == expected)
            return false;
        qWarning() << combo << "reads" << what << read << "where a plain drop-down reads" << expected;
        return true;
    };
    for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description,
                                         QAccessible::Help, QAccessible::Accelerator}) {
        if (differs("a text", box->text(kind), plain->text(kind)))
            return false;
    }
    const QAccessibleInterface *list = box->child(0);
    return !differs("its role", box->role(), plain->role()) &&
           !differs("its expandable state", box->state().expandable, plain->state().expandable) &&
           !differs("its expanded state", box->state().expanded, plain->state().expanded) &&
           !differs("its actions", box->actionInterface()->actionNames(),
                    plain->actionInterface()->actionNames()) &&
           !differs("its child count", box->childCount(), plain->childCount()) &&
           !differs("its list's role", list ? list->role() : QAccessible::NoRole, plain->child(0)->role()) &&
           !differs("its list's index", box->indexOfChild(list), 0);
}

// Whether the drop-down looks and reads like a plain one showing this text.
inline bool shows(QComboBox *combo, const QString &text) {
    return face_shows(combo, text) && reads_as(combo, text);
}

// The entries of the drop-down's list as assistive technology reads them: the popup's items, in
// order, each one selectable.
inline QStringList read_entries(QComboBox *combo) {
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(combo)->child(0);
    if (!list)
        return {QStringLiteral("(no list)")};
    QStringList read;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *item = list->child(i);
        read.append(item->state().selectable ? item->text(QAccessible::Name)
                                             : QStringLiteral("(unselectable)"));
    }
    return read;
}
