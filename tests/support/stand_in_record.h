// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

#ifdef Q_OS_WIN
// A time limit long enough for the stand-in to record its start: under Wine a program takes about half
// a second to run its first line.
inline constexpr std::chrono::milliseconds STAND_IN_STARTS_WITHIN{2500};
#else
inline constexpr std::chrono::milliseconds STAND_IN_STARTS_WITHIN{300};
#endif

// What the stand-in avrdude (fake_avrdude.cpp) recorded of its start in the file "received" beside it.
struct Received {
    bool ran = false;
    QMap<QString, QString> fields;
    QStringList arguments;

    // The stand-in's process id, the record's first field; 0 where it did not run.
    qint64 pid() const { return fields.value(QStringLiteral("pid")).toLongLong(); }
};

inline Received read_received(const QString &path) {
    QFile file(path);
    Received what;
    if (!file.open(QIODevice::ReadOnly))
        return what;
    what.ran = true;
    const QList<QByteArray> fields = file.readAll().split('\0');
    for (const QByteArray &field : fields) {
        const qsizetype equals = field.indexOf('=');
        if (equals < 0)
            continue;
        const QString name = QString::fromUtf8(field.left(equals));
        const QString value = QString::fromUtf8(field.mid(equals + 1));
        if (name == QLatin1String("arg"))
            what.arguments.append(value);
        else
            what.fields.insert(name, value);
    }
    return what;
}

inline bool process_gone(qint64 pid) {
#ifdef Q_OS_WIN
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
#endif
}
