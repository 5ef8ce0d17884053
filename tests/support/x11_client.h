// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// What a window manager sends a client window, on a connection of the test's own.
namespace x11 {

inline xcb_atom_t atom(xcb_connection_t *x, const char *name) {
    const auto cookie = xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(x, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A WM_PROTOCOLS message: the window manager's ping, or the close request of a window's close button.
inline void send_protocol_message(xcb_connection_t *x, xcb_window_t window, xcb_atom_t protocol,
                                  uint32_t argument = XCB_CURRENT_TIME) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(x, "WM_PROTOCOLS");
    message.data.data32[0] = protocol;
    message.data.data32[1] = argument;
    message.data.data32[2] = window;
    xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
    xcb_flush(x);
}

} // namespace x11
