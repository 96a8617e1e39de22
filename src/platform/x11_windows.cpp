/*
 * Finds, closes and messages top-level windows through the connection owned by the X11Display
 * member; m_connection is copied from it at construction, which depends on m_display being
 * declared first. Find gathers candidates from _NET_CLIENT_LIST, or else from the root's children,
 * and Matches checks each one by WM_CLASS and then by title. Close sends WM_DELETE_WINDOW through
 * SendMessage and polls IsGone until the window is gone or the time is up.
 */
#include "x11_windows.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QThread>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kGonePollMs = 20;
// At most this many 32-bit words, 256 KiB, are fetched per property read; a longer value comes
// back cut off.
constexpr uint32_t kMaxPropertyWords = 1 << 16;

} // namespace

QByteArray X11Windows::Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, kMaxPropertyWords),
        nullptr);
    QByteArray value;
    // A reply of type None means the property is absent; the value then stays a null QByteArray,
    // which lets Matches fall back to WM_NAME.
    if (reply && reply->type != XCB_ATOM_NONE)
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

bool X11Windows::Matches(xcb_window_t window, const char *windowClass, const QString &title)
{
    // WM_CLASS holds "instance\0class\0".
    const QList<QByteArray> names = Property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
    // Example: "app\0App\0" splits into "app", "App" and "", so names[1] is the class half.
    if (names.size() < 2 || names[1] != windowClass)
        return false;
    const QByteArray utf8Title = Property(window, m_display.Atom("_NET_WM_NAME"), m_display.Atom("UTF8_STRING"));
    if (!utf8Title.isNull())
        return QString::fromUtf8(utf8Title) == title;
    return QString::fromLatin1(Property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) == title;
}

xcb_window_t X11Windows::Find(const char *windowClass, const QString &title)
{
    if (!m_connection)
        return XCB_WINDOW_NONE;

    QList<xcb_window_t> candidates;
    const QByteArray clients = Property(m_display.Root(), m_display.Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (!clients.isEmpty()) {
        const auto *ids = reinterpret_cast<const xcb_window_t *>(clients.constData());
        // The property is a list of 32-bit window ids; the integer division drops any trailing
        // partial id.
        candidates = QList<xcb_window_t>(ids, ids + clients.size() / sizeof(xcb_window_t));
    } else if (xcb_query_tree_reply_t *tree = xcb_query_tree_reply(
                   m_connection, xcb_query_tree(m_connection, m_display.Root()), nullptr)) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        candidates = QList<xcb_window_t>(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    for (xcb_window_t window : std::as_const(candidates)) {
        if (Matches(window, windowClass, title))
            return window;
    }
    return XCB_WINDOW_NONE;
}

bool X11Windows::IsGone(xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    // A window whose attributes cannot be read, for example because it was destroyed, counts as
    // gone, the same as an unmapped one.
    const bool gone = !attributes || attributes->map_state == XCB_MAP_STATE_UNMAPPED;
    std::free(attributes);
    return gone;
}

bool X11Windows::Close(xcb_window_t window, int timeoutMs)
{
    // Under the ICCCM, WM_PROTOCOLS data holds the protocol atom and then a timestamp; the third
    // word is unused.
    const uint32_t data[3] = {m_display.Atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME, 0};
    if (!SendMessage(window, "WM_PROTOCOLS", data))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!IsGone(window)) {
        // The window is checked before the time is, so it is always checked at least once, and the
        // wait can overrun timeoutMs by one poll interval plus a round trip.
        if (waited.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(kGonePollMs);
    }
    return true;
}

bool X11Windows::SendMessage(xcb_window_t window, const char *type, const uint32_t (&data)[3])
{
    if (!m_connection || window == XCB_WINDOW_NONE)
        return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = m_display.Atom(type);
    std::memcpy(event.data.data32, data, sizeof data);
    // Checked, so that a window that vanished meanwhile shows as a failed send.
    xcb_generic_error_t *error = xcb_request_check(
        m_connection, xcb_send_event_checked(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                             reinterpret_cast<const char *>(&event)));
    const bool sent = error == nullptr;
    std::free(error);
    return sent;
}
