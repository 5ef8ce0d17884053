// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a window manager sends a client window, and what a user sees on the screen, on a connection of
// the test's own.
namespace x11 {

template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

inline xcb_atom_t atom(xcb_connection_t *x, const char *name) {
    const auto cookie = xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(x, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A WM_PROTOCOLS message: the window manager's ping, or the close request of a window's close button.
// Returns once the X server has handled it, true when it was delivered. A server that finds a client
// hung up drops the requests of that client that it has not read yet: a message sent just before the
// connection closes would otherwise be lost whenever the server was busy at that moment.
inline bool send_protocol_message(xcb_connection_t *x, xcb_window_t window, xcb_atom_t protocol,
                                  uint32_t argument = XCB_CURRENT_TIME) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(x, "WM_PROTOCOLS");
    message.data.data32[0] = protocol;
    message.data.data32[1] = argument;
    message.data.data32[2] = window;
    const xcb_void_cookie_t sent = xcb_send_event_checked(x, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                          reinterpret_cast<const char *>(&message));
    // The server handles a client's requests in order: the check waits for the answer to a later one.
    const Owned<xcb_generic_error_t> error(xcb_request_check(x, sent), &std::free);
    return !error && !xcb_connection_has_error(x);
}

// The server's time now, as a window manager stamps the messages that a click makes it send: the time
// of a property change on a window of the connection's own.
inline xcb_timestamp_t server_time(xcb_connection_t *x) {
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t window = xcb_generate_id(x);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_change_property(x, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(x);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (time == XCB_CURRENT_TIME) {
        const Owned<xcb_generic_event_t> event(xcb_wait_for_event(x), &std::free);
        if (!event)
            break;
        const auto *changed = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && changed->window == window)
            time = changed->time;
    }
    xcb_destroy_window(x, window);
    xcb_flush(x);
    return time;
}

// A property of 32-bit values, such as a window or a time: its first value, or 0 where it has none.
inline uint32_t property_value(xcb_connection_t *x, xcb_window_t window, const char *name) {
    const auto cookie = xcb_get_property(x, 0, window, atom(x, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(x, cookie, nullptr), &std::free);
    return reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4
               ? *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()))
               : 0;
}

// A window's title as the desktop shows it: _NET_WM_NAME, else WM_NAME.
inline std::string window_name(xcb_connection_t *x, xcb_window_t window) {
    for (const xcb_atom_t property : {atom(x, "_NET_WM_NAME"), xcb_atom_t{XCB_ATOM_WM_NAME}}) {
        const auto cookie = xcb_get_property(x, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(x, cookie, nullptr), &std::free);
        if (reply && reply->format == 8 && xcb_get_property_value_length(reply.get()) > 0)
            return {static_cast<const char *>(xcb_get_property_value(reply.get())),
                    static_cast<size_t>(xcb_get_property_value_length(reply.get()))};
    }
    return {};
}

// The viewable windows whose title matches, in the order of the window tree, as
// "xdotool search --onlyvisible --name" finds them. A window that goes away while the tree is read
// answers with an error and is passed over; xdotool gives up on the whole search instead, which
// happens when a program's windows close as it is searched for.
inline std::vector<xcb_window_t> visible_windows(xcb_connection_t *x,
                                                 const std::function<bool(const std::string &)> &matches) {
    std::vector<xcb_window_t> found;
    std::vector<xcb_window_t> pending;
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(x)); screens.rem; xcb_screen_next(&screens))
        pending.push_back(screens.data->root);
    while (!pending.empty()) {
        const xcb_window_t parent = pending.front();
        pending.erase(pending.begin());
        const Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, parent), nullptr),
                                                 &std::free);
        if (!tree)
            continue;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const xcb_window_t child = children[i];
            pending.push_back(child);
            const Owned<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, child), nullptr), &std::free);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                matches(window_name(x, child)))
                found.push_back(child);
        }
    }
    return found;
}

} // namespace x11
