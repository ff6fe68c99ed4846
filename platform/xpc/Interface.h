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

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform::xpc {

class Interface {
public:
    Interface(std::string name, std::vector<Selector> methods);

    const std::string& name() const { return m_content->name; }
    bool hasMethod(const Selector& selector) const { return m_content->methods.contains(selector); }

private:
    struct Content {
        std::string name;
        std::unordered_set<Selector> methods;
    };
    // Shared, never changed: every proxy holds a copy, made per call.
    std::shared_ptr<const Content> m_content;
};

} // namespace platform::xpc
