#pragma once

#include <QDBusConnection>
#include <QDBusMessage>

// The system bus, or ServiceControlCode::kNoBus with a line saying why.
int ConnectSystemBus(QDBusConnection &bus);

// Sends a method call on the bus and waits for its answer. Allows interactive authorization when
// the process is not root, since the calls of the service control steps are privileged.
QDBusMessage CallWithAuthorization(const QDBusConnection &bus, QDBusMessage call);

// Sorts an error answer into the service control codes: kNoObject for an unknown name, path or
// service, kNoMethod for an unknown method or interface, kInterrupted when no answer came, else
// kRefused.
int ServiceControlCodeOfError(const QDBusMessage &answer);
