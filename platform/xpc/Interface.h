#pragma once

// Interface: the description of what one end of a connection exports, a name
// and the methods it answers.
//
// A connection uses its exported interface to refuse calls of methods it does
// not have, and its remote-object interface to refuse calls the peer would
// not answer, before they are sent. A proxy tells which interface it stands
// for, so callers can check that they hold the proxy they expect.
//
//     Interface server("IPCCore.XPCServerInputInterface", {Selector("perform:completion:")});
//     connection->setExportedInterface(server);

#include "platform/xpc/Selector.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace platform::xpc {

class Interface {
public:
    Interface(std::string name, std::vector<Selector> methods);

    const std::string& name() const { return m_name; }
    bool hasMethod(const Selector& selector) const { return m_methods.contains(selector); }

private:
    std::string m_name;
    std::unordered_set<Selector> m_methods;
};

} // namespace platform::xpc
