#pragma once

// Results of the service control steps. 0 is success; -1 and -2 are the stop's own failures,
// the others say which part of the platform could not be reached.
namespace ServiceControlCode {
constexpr int kOk = 0;
constexpr int kRefused = -1;       // no service name, or the object answered false or failed the call
constexpr int kInterrupted = -2;   // the call got no answer: the object went away or timed out
constexpr int kNoBus = -3;         // the system bus cannot be reached
constexpr int kNoObject = -4;      // no service control object (or service manager) on the bus
constexpr int kNoMethod = -5;      // the object does not know the method
constexpr int kNoUnit = -6;        // the service's state cannot be read
constexpr int kNotRunning = -7;    // the service is not running at the end of the start's wait
} // namespace ServiceControlCode
