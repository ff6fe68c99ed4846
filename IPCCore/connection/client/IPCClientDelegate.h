#pragma once

// IPCClientDelegate: an interface without requirements that the library
// offers as part of its surface for the delegates of a client. Nothing in the
// library conforms to it or calls it.

namespace IPCCore {

class IPCClientDelegate {
public:
    virtual ~IPCClientDelegate() = default;
};

} // namespace IPCCore
