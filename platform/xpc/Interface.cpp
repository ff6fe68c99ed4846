#include "platform/xpc/Interface.h"

namespace platform::xpc {

Interface::Interface(std::string name, std::vector<Selector> methods)
    : m_content(std::make_shared<const Content>(Content { std::move(name),
        { std::make_move_iterator(methods.begin()), std::make_move_iterator(methods.end()) } }))
{
}

} // namespace platform::xpc
