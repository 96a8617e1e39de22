#pragma once

#include <xcb/xcb.h>

// The X display of DISPLAY: a connection and the root window of its screen, or nothing when
// there is no display or it cannot be reached.
class X11Display
{
public:
    X11Display();
    ~X11Display();
    X11Display(const X11Display &) = delete;
    X11Display &operator=(const X11Display &) = delete;

    xcb_connection_t *Connection() const { return m_connection; }
    xcb_window_t Root() const { return m_root; }
    // The atom of name, XCB_ATOM_NONE when the server does not answer.
    xcb_atom_t Atom(const char *name) const;

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};
