#include "platform/xpc/Interface.h"

namespace platform::xpc {

Interface::Interface(std::string name, std::vector<Selector> methods)
    : m_name(std::move(name))
    , m_methods(std::make_move_iterator(methods.begin()), std::make_move_iterator(methods.end()))
{
}

} // namespace platform::xpc
