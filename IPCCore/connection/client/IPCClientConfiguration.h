#pragma once

// IPCClientConfiguration: a client's two time-outs, in seconds
// (`IPCClient::Configuration`).
//
// - requestTimeout (2.0): the time-out of a request when neither the call,
//   the request nor its domain descriptor gives one;
// - connectionTimeout (60.0): how long a request or a handler registration
//   waits for the connection to be established.
//
// A client starts with the defaults; its creator changes them through the
// client's `setConfiguration`.

namespace IPCCore {

struct IPCClientConfiguration {
    double requestTimeout = 2.0;
    double connectionTimeout = 60.0;

    friend bool operator==(const IPCClientConfiguration&, const IPCClientConfiguration&) = default;
};

} // namespace IPCCore
