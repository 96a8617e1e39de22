#pragma once

#include "x11_display.h"

#include <QObject>
#include <QString>

#include <xcb/xcb.h>

class QSocketNotifier;

// The product's three windows on the X display of DISPLAY: the client window, the wizard and the
// tray. Each closes when asked with WM_DELETE_WINDOW; the tray also logs the update message.
class StandinWindows : public QObject
{
    Q_OBJECT

public:
    explicit StandinWindows(QObject *parent = nullptr);

    // Connects to the display and maps all three windows; false without a display.
    bool Show();

public slots:
    // The tray comes back with the service, as the product's tray application does.
    void ShowTray();

private:
    struct Window {
        const char *window_class;
        const char *title;
        xcb_window_t id;
    };

    void Map(Window &window);
    void HandleEvents();
    X11Display m_display;
    xcb_connection_t *m_connection = m_display.Connection();
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_delete_window = XCB_ATOM_NONE;
    xcb_atom_t m_update_message = XCB_ATOM_NONE;
    QSocketNotifier *m_notifier = nullptr;
    Window m_windows[3] = {
        {"QWidget", "Kivstor", XCB_WINDOW_NONE},
        {"QWidget", "Kiv Configuration Wizard", XCB_WINDOW_NONE},
        {"KIVTRAY", "Kivstor Client", XCB_WINDOW_NONE},
    };
};
