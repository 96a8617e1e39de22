#pragma once

#include <QDBusConnection>
#include <QDBusMessage>

// The system bus, or ServiceControlCode::kNoBus with a line saying why.
int ConnectSystemBus(QDBusConnection &bus);

// How long a call that may ask a person for consent waits for its answer: 5 minutes.
constexpr int kConsentTimeoutMs = 5 * 60 * 1000;

// Sends a method call on the bus and waits for its answer. Allows interactive authorization when
// the process is not root, since the calls of the service control steps are privileged, and then
// waits up to kConsentTimeoutMs; as root, the bus's default of 25 s.
QDBusMessage CallWithAuthorization(const QDBusConnection &bus, QDBusMessage call);

// Sorts an error answer into the service control codes: kNoObject for an unknown name, path or
// service, kNoMethod for an unknown method or interface, kInterrupted when no answer came, else
// kRefused.
int ServiceControlCodeOfError(const QDBusMessage &answer);
