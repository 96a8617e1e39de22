/*
 * Drives the product's service through a bus object named in the settings, and its windows through
 * X11. Stopping asks the object to stop, then closes the windows in list order. Starting asks the
 * object only when the unit is not active already, then polls the unit's state. The update flag is
 * a client message sent to the tray window.
 */
#include "kiv_executable_utils.h"

#include "kiv.h"
#include "service_control_codes.h"
#include "service_control_object.h"
#include "service_state.h"
#include "x11_windows.h"

#include <QThread>

namespace {

struct ProductWindow {
    const char *window_class;
    const char *title;
};

// In the order in which the stop closes them.
constexpr ProductWindow kProductWindows[] = {
    {"QWidget", "Kivstor"},
    {"QWidget", "Kiv Configuration Wizard"},
    {"KIVTRAY", "Kivstor Client"},
};
// The tray entry is picked from the list by position, so reordering kProductWindows changes which
// window SetUpdateFlag sends to.
constexpr ProductWindow kTrayWindow = kProductWindows[2];

// The tray's "an update took place" message.
constexpr uint32_t kUpdateMessage = 0x04D4;
constexpr const char *kUpdateMessageType = "_KIV_MESSAGE";

bool isActive(const QString &state)
{
    return state == QLatin1String("active");
}

} // namespace

KivExecutableUtils::KivExecutableUtils(const ServiceControlSettings &settings)
    : m_settings(settings)
{
}

int KivExecutableUtils::StopService(const char *serviceName)
{
    // Without a name nothing happens at all: the object is not asked and no window is closed.
    if (!serviceName)
        return ServiceControlCode::kRefused;

    std::unique_ptr<ServiceControlObject> object;
    int result = CreateServiceControlObject(m_settings.bus_name, object);
    if (result == ServiceControlCode::kOk) {
        QVariant stopped;
        result = object->Call("StopAService", 0, stopped);
        if (result == ServiceControlCode::kOk && !stopped.toBool()) {
            Kiv::Log(5, QStringLiteral("SERVICE CONTROL ERROR: %1 refused to stop %2")
                            .arg(m_settings.bus_name, QLatin1String(serviceName)));
            result = ServiceControlCode::kRefused;
        }
    }
    // Runs whether the object was reached, answered true or refused, so the windows go even when
    // the stop failed. The result still reports the stop.
    CloseProductWindows();
    return result;
}

int KivExecutableUtils::StartService(const char *serviceName)
{
    if (!serviceName)
        return ServiceControlCode::kNoUnit;
    const QString service = QString::fromLatin1(serviceName);

    QString state;
    // A failed first read ends the start with that code before the object is ever asked.
    if (const int code = ReadServiceState(service, state))
        return code;
    if (!isActive(state)) {
        std::unique_ptr<ServiceControlObject> object;
        if (const int code = CreateServiceControlObject(m_settings.bus_name, object))
            return code;
        // The answer itself is not examined: the service's state tells whether the start worked.
        QVariant ignored;
        const int code = object->Call("StartAService", 0, ignored);
        // Only these two codes end the start here. Any other failure of the call is left to the
        // polling, which decides by the unit's state alone.
        if (code == ServiceControlCode::kNoMethod || code == ServiceControlCode::kNoObject)
            return code;
    }
    // When the unit is active at the first read, no request is sent and this loop does not run.
    // With the defaults there are at most 100 reads, 100 ms apart.
    for (int poll = 0; poll < m_settings.start_polls && !isActive(state); ++poll) {
        QThread::msleep(static_cast<unsigned long>(m_settings.poll_interval_ms));
        if (const int code = ReadServiceState(service, state))
            return code;
    }
    if (isActive(state))
        return ServiceControlCode::kOk;
    // The logged wait is start_polls times poll_interval_ms, the longest the loop can pause: with
    // the defaults, 100 × 100 = 10000 ms.
    Kiv::Log(5, QStringLiteral("SERVICE CONTROL ERROR: %1 is not running (state %2) after %3 ms")
                    .arg(service, state)
                    .arg(m_settings.start_polls * m_settings.poll_interval_ms));
    return ServiceControlCode::kNotRunning;
}

int KivExecutableUtils::SetUpdateFlag(const char *, const char *, int)
{
    X11Windows windows;
    const xcb_window_t tray =
        windows.Find(kTrayWindow.window_class, QLatin1String(kTrayWindow.title));
    if (tray != XCB_WINDOW_NONE)
        windows.SendMessage(tray, kUpdateMessageType, {kUpdateMessage, 0, 0});
    return 0;
}

void KivExecutableUtils::CloseProductWindows()
{
    X11Windows windows;
    for (const ProductWindow &product : kProductWindows) {
        const QString title = QLatin1String(product.title);
        const xcb_window_t window = windows.Find(product.window_class, title);
        if (window == XCB_WINDOW_NONE)
            continue;
        // A window that stays open is only logged. The next window is still asked to close, and
        // the stop's result does not change.
        if (!windows.Close(window, m_settings.window_close_timeout_ms))
            Kiv::Log(4, QStringLiteral("SERVICE CONTROL: window \"%1\" did not close within %2 ms")
                            .arg(title)
                            .arg(m_settings.window_close_timeout_ms));
    }
}
