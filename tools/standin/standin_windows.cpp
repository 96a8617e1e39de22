/*
 * Puts the product's three windows on the X display through xcb and reacts to client messages sent
 * to them. Show must run first: it looks up the atoms that Map writes into WM_PROTOCOLS and that
 * HandleEvents compares against. It then maps every window and hooks HandleEvents both to the
 * socket notifier and to the event loop's aboutToBlock. A WM_DELETE_WINDOW message destroys the
 * window it names and clears that window's id, and the update message is only logged. ShowTray
 * maps the tray again, but only after it has been closed.
 */
#include "standin_windows.h"

#include "kiv.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <cstdlib>
#include <cstring>

StandinWindows::StandinWindows(QObject *parent) : QObject(parent) {}

bool StandinWindows::Show()
{
    // Without a connection, nothing is mapped, no notifier is made, and HandleEvents returns at
    // once.
    if (!m_connection)
        return false;
    // These atoms must be set before Map, because Map stores m_delete_window in each window's
    // WM_PROTOCOLS.
    m_protocols = m_display.Atom("WM_PROTOCOLS");
    m_delete_window = m_display.Atom("WM_DELETE_WINDOW");
    m_update_message = m_display.Atom("_KIV_MESSAGE");

    for (Window &window : m_windows)
        Map(window);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StandinWindows::HandleEvents);
    // Replies read by our own requests can queue events without waking the notifier.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &StandinWindows::HandleEvents);
    return true;
}

void StandinWindows::Map(Window &window)
{
    // Each call takes a fresh id, so a tray mapped again does not get its old id back.
    window.id = xcb_generate_id(m_connection);
    // The window is 200 by 100 at the root's origin, with no border and no attribute mask.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window.id, m_display.Root(), 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);

    // WM_CLASS holds two strings, each ending in NUL: a fixed instance name first, then
    // window_class.
    QByteArray wmClass = QByteArray("kivstor") + '\0' + window.window_class + '\0';
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window.id, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(wmClass.size()), wmClass.constData());
    // The same bytes go into WM_NAME as STRING and into _NET_WM_NAME as UTF8_STRING.
    const QByteArray title(window.title);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window.id, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(title.size()), title.constData());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window.id, m_display.Atom("_NET_WM_NAME"),
                        m_display.Atom("UTF8_STRING"), 8, static_cast<uint32_t>(title.size()), title.constData());
    // Listing WM_DELETE_WINDOW asks the window manager to send a client message on close instead
    // of killing the client.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window.id, m_protocols,
                        XCB_ATOM_ATOM, 32, 1, &m_delete_window);
    // Map is only queued here. The input-focus round trip after it returns only after the server
    // has handled every request ahead of it.
    xcb_map_window(m_connection, window.id);
    // Mapped before anyone is told the stand-in is ready.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void StandinWindows::ShowTray()
{
    // Entry 2 of m_windows is the tray.
    Window &tray = m_windows[2];
    // An id other than XCB_WINDOW_NONE means the tray is still mapped, so no second tray is made.
    if (m_connection && tray.id == XCB_WINDOW_NONE) {
        Map(tray);
        Kiv::LogInfo(QStringLiteral("STANDIN: window %1 \"%2\" shown again")
                         .arg(QLatin1String(tray.window_class), QLatin1String(tray.title)));
    }
}

void StandinWindows::HandleEvents()
{
    if (!m_connection)
        return;
    // The loop drains every event already queued, not just one per wake-up.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The mask clears the high bit that X sets on events sent through SendEvent, which is how
        // other clients' client messages arrive.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            for (Window &window : m_windows) {
                if (window.id != message->window)
                    continue;
                const QString name = QStringLiteral("%1 \"%2\"").arg(
                    QLatin1String(window.window_class), QLatin1String(window.title));
                if (message->type == m_protocols && message->data.data32[0] == m_delete_window) {
                    Kiv::LogInfo(QStringLiteral("STANDIN: WM_DELETE_WINDOW to ") + name);
                    xcb_destroy_window(m_connection, window.id);
                    // Clearing the id lets ShowTray map the window again and keeps later messages
                    // from matching the destroyed id.
                    window.id = XCB_WINDOW_NONE;
                } else if (message->type == m_update_message) {
                    // The first word is printed as four zero-padded hex digits, so 42 becomes
                    // 0x002a. The other two words are printed in decimal.
                    Kiv::LogInfo(QStringLiteral("STANDIN: _KIV_MESSAGE 0x%1 %2 %3 to %4")
                                     .arg(message->data.data32[0], 4, 16, QLatin1Char('0'))
                                     .arg(message->data.data32[1])
                                     .arg(message->data.data32[2])
                                     .arg(name));
                }
            }
        }
        // xcb allocates each event with malloc, so the caller must free it.
        std::free(event);
    }
    // Without this flush, destroy requests queued in the loop could stay in xcb's buffer.
    xcb_flush(m_connection);
}
