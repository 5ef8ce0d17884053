// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <optional>
#include <utility>

// Qt tells assistive technology of changes only while a bridge to it is active. The offscreen
// platform has no bridge, so the tests switch its accessibility on, as Qt's own tests do, and
// listen in the bridge's place.
class Announcements {
public:
    Announcements() {
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        listening = this;
        previous = QAccessible::installUpdateHandler(&hear);
    }
    ~Announcements() {
        QAccessible::installUpdateHandler(previous);
        listening = nullptr;
    }
    Announcements(const Announcements &) = delete;
    Announcements &operator=(const Announcements &) = delete;

    // The value that the last value change of this object carried since the last forget(), if any.
    std::optional<QString> last_value(const QObject *object) const {
        for (auto change = changes.crbegin(); change != changes.crend(); ++change) {
            if (change->first == object)
                return change->second;
        }
        return std::nullopt;
    }
    // Every value that the value changes of this object carried since the last forget(), in order.
    QStringList values(const QObject *object) const {
        QStringList carried;
        for (const auto &[source, value] : changes) {
            if (source == object)
                carried.append(value);
        }
        return carried;
    }
    void forget() { changes.clear(); }

private:
    // An event for an object without an accessible interface reaches no assistive technology: the
    // AT-SPI bridge drops it, and so does this listener. Qt 6.4 never hands such an event to the
    // handler; 6.8 does.
    static void hear(QAccessibleEvent *event) {
        if (listening && event->type() == QAccessible::ValueChanged && event->accessibleInterface())
            listening->changes.append(
                {event->object(), static_cast<QAccessibleValueChangeEvent *>(event)->value().toString()});
    }

    static inline Announcements *listening = nullptr;
    QAccessible::UpdateHandler previous = nullptr;
    QList<std::pair<QPointer<QObject>, QString>> changes;
};
