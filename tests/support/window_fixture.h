// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "box_catcher.h"
#include "catalogue.h"
#include "tavrelle.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// A resource base in a temporary folder that is the working directory when the test program fixes
// its resource paths, and the stand-ins for the serial ports and for the user in the file dialog.
class WindowFixture {
public:
    WindowFixture() {
        if (!base.isValid() || !QDir::setCurrent(base.path()))
            qFatal("cannot make the resource base");
        // Lets an ordinary user through, for the tests that drop root's rights.
        QFile::setPermissions(base.path(),
                              QFile::permissions(base.path()) | QFile::ReadOther | QFile::ExeOther);
        fix_resource_paths();
    }

    QString library() const { return FIRMWARE_DIR(); }

    // Points the resource base's avrdude/ at the system's avrdude and its configuration file.
    bool use_system_avrdude() {
        const QString avrdude = QStandardPaths::findExecutable(QStringLiteral("avrdude"));
        return !avrdude.isEmpty() && QDir().mkpath(path(QStringLiteral("avrdude"))) &&
               QFile::link(avrdude, AVRDUDE_EXE()) &&
               QFile::link(QStringLiteral("/etc/avrdude.conf"), AVRDUDE_CONF());
    }
    QString path(const QString &relative) const { return base.filePath(relative); }

    std::unique_ptr<Tavrelle> open_window() { return std::make_unique<Tavrelle>(seams()); }

    WindowSeams seams() {
        return {[this] {
                    if (port_listing_fails)
                        throw ListingError(QStringLiteral("the serial ports"),
                                           QStringLiteral("the system refused"));
                    return ports;
                },
                [this](QWidget *) {
                    ++dialogs_opened;
                    return dialog_answer;
                }};
    }

    QStringList ports;
    bool port_listing_fails = false;
    QString dialog_answer;
    int dialogs_opened = 0;

private:
    QTemporaryDir base;
};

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
