// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a real X server while avrdude runs: it answers the desktop's ping (_NET_WM_PING), which
// GNOME and KDE send to tell a hung window, and takes no click made through the X server, at points
// where the same clicks land while it is idle.
#include "support/pty.h"
#include "support/stand_in_record.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"
#include "support/x11_client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <poll.h>
#include <signal.h>

using namespace temp_tree;

namespace {

// The desktop gives up on a window that has not answered its ping within a few seconds.
constexpr int PING_ANSWER_MS = 1500;
constexpr int PINGS = 3;

struct Pings {
    QString error;
    QList<qint64> answers_ms;
};

// Pings the window as a window manager does, on a connection of its own, and waits for each answer
// up to the desktop's bound. The answer goes to the root window, for those who watch its structure
// or redirect its substructure, as a window manager does.
Pings ping(xcb_window_t window) {
    Pings pings;
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([x] { xcb_disconnect(x); });
    if (xcb_connection_has_error(x)) {
        pings.error = QStringLiteral("no X connection");
        return pings;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t watch = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &watch);
    const xcb_atom_t net_wm_ping = x11::atom(x, "_NET_WM_PING");

    for (uint32_t n = 1; n <= PINGS; ++n) {
        x11::send_protocol_message(x, window, net_wm_ping, n);
        QElapsedTimer waited;
        waited.start();
        bool answered = false;
        while (!answered && waited.elapsed() < PING_ANSWER_MS) {
            pollfd readable{xcb_get_file_descriptor(x), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(PING_ANSWER_MS - waited.elapsed()));
            while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
                const auto *answer = reinterpret_cast<xcb_client_message_event_t *>(event);
                answered = answered ||
                           ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && answer->window == root &&
                            answer->data.data32[0] == net_wm_ping && answer->data.data32[1] == n);
                std::free(event);
            }
        }
        if (!answered) {
            pings.error = QStringLiteral("ping %1 had no answer within %2 ms").arg(n).arg(PING_ANSWER_MS);
            return pings;
        }
        pings.answers_ms.append(waited.elapsed());
    }
    return pings;
}

bool xdotool(const QStringList &arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Where a click on the widget lands in its window, read on the GUI thread, which owns the widget.
QPoint centre_in_window(const QWidget *widget) {
    return widget->mapTo(widget->window(), widget->rect().center());
}

// A click through the X server at that point of the window, as the user's mouse makes it.
bool click(WId window, QPoint at) {
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                    QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                    QStringLiteral("1")});
}

bool running(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

} // namespace

class DesktopFlashTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void the_window_answers_pings_and_takes_no_click_while_avrdude_runs();

private:
    WindowFixture fixture;
    BoxCatcher catcher;
    Pty pty;
};

void DesktopFlashTest::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    make_dir(fixture.path(QStringLiteral("avrdude")));
    QVERIFY(QFile::copy(QStringLiteral(FAKE_AVRDUDE_PROGRAM), AVRDUDE_EXE()));
    make_file(AVRDUDE_CONF(), "# not read by the stand-in\n");
    make_file(fixture.path(QStringLiteral("avrdude/behaviour")), "wait 5000 0");
    make_file(fixture.library() + QStringLiteral("/Blink/blink.hex"));
}

void DesktopFlashTest::the_window_answers_pings_and_takes_no_click_while_avrdude_runs() {
    fixture.ports = {pty.path()};
    const auto window = fixture.open_window();
    const WindowProbe parts(*window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(pick(parts.folder_combo, QStringLiteral("Blink")));
    const QString received = fixture.path(QStringLiteral("avrdude/received"));
    const WId id = window->winId();
    const QPoint flash_at = centre_in_window(parts.flash_button);
    const QPoint refresh_at = centre_in_window(parts.refresh_com_button);

    // While the window is idle, a click at Refresh COM's point lists the ports again and takes the focus.
    fixture.ports = {pty.path(), QStringLiteral("another port")};
    QVERIFY(click(id, refresh_at));
    QTRY_VERIFY2(parts.combobox->count() == 2,
                 "a click at Refresh COM's point did not land on the idle window");
    // The button takes the focus at once, the window only once the X server's focus event has come.
    QTRY_VERIFY2(parts.refresh_com_button->hasFocus(), "the click did not give Refresh COM the focus");
    // A Refresh COM that the window took during the flash would list a third.
    fixture.ports.append(QStringLiteral("a third port"));

    // Once avrdude runs, from another thread, as the desktop and the user would: pings, then clicks at
    // FLASH's and Refresh COM's points.
    qint64 pid = 0;
    bool running_after = false;
    bool clicked = false;
    auto pinged = std::async(std::launch::async, [&] {
        QElapsedTimer waited;
        waited.start();
        while ((pid = read_received(received).pid()) == 0 && waited.elapsed() < 20000)
            std::this_thread::yield();
        if (pid == 0)
            return Pings{QStringLiteral("avrdude did not start"), {}};
        Pings pings = ping(static_cast<xcb_window_t>(id));
        clicked = click(id, flash_at) && click(id, refresh_at);
        running_after = running(pid);
        return pings;
    });
    // The click at FLASH's point starts the flash, once the window reads it from the X server.
    QVERIFY(click(id, flash_at));
    QTRY_VERIFY2_WITH_TIMEOUT(!catcher.boxes.isEmpty(), "the click at FLASH's point started no flash", 30000);
    const Pings pings = pinged.get();
    const auto boxes = catcher.take();
    // A click kept back until now would be taken now.
    QCoreApplication::processEvents();

    QVERIFY2(pings.error.isEmpty(), qPrintable(pings.error));
    qInfo() << "answers to the desktop's pings during the flash, in ms:" << pings.answers_ms;
    QVERIFY(clicked);
    QVERIFY2(running_after, "avrdude ended before the pings and clicks were through");
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    QCOMPARE(catcher.take().size(), 0);
    QCOMPARE(read_received(received).pid(), pid);
    QCOMPARE(parts.combobox->count(), 2);
}

QTEST_MAIN(DesktopFlashTest)
#include "desktop_flash_test.moc"
