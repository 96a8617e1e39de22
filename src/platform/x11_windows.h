#pragma once

#include "x11_display.h"

#include <QString>

#include <cstdint>
#include <xcb/xcb.h>

// The product's top-level windows on the X display of DISPLAY. Windows are matched on the class
// half of WM_CLASS and on their exact title (_NET_WM_NAME, else WM_NAME), searched among the
// window manager's client list when there is one, else among the root's children. Without a
// display nothing is found, so nothing is closed or sent.
class X11Windows
{
public:
    X11Windows() = default;

    bool HasDisplay() const { return m_display.Connection() != nullptr; }

    // The first matching window, or XCB_WINDOW_NONE.
    xcb_window_t Find(const char *windowClass, const QString &title);
    // Asks the window to close (WM_DELETE_WINDOW) and waits up to timeoutMs until it is
    // destroyed or unmapped. True when it went in time.
    bool Close(xcb_window_t window, int timeoutMs);
    // Sends a 32-bit client message of the given type with three data words, and makes sure the
    // X server has delivered it before returning.
    bool SendMessage(xcb_window_t window, const char *type, const uint32_t (&data)[3]);

private:
    QByteArray Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    bool Matches(xcb_window_t window, const char *windowClass, const QString &title);
    bool IsGone(xcb_window_t window);

    X11Display m_display;
    xcb_connection_t *m_connection = m_display.Connection();
};
