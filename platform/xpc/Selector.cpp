/*
 * Checks text selectors against the length limit and renders any selector for log lines.
 */
#include "platform/xpc/Selector.h"

#include <cstdio>
#include <cstdlib>

namespace platform::xpc {

Selector::Selector(std::string text)
    : m_name(std::move(text))
{
    // Exactly kMaximumLength bytes is accepted; one more aborts.
    if (std::get<std::string>(m_name).size() > kMaximumLength) {
        std::fprintf(stderr, "platform::xpc::Selector: a selector text is limited to %zu bytes\n", kMaximumLength);
        std::abort();
    }
}

std::string Selector::description() const
{
    // Number 7 gives "#7".
    if (auto value = number())
        return "#" + std::to_string(*value);
    return *text();
}

} // namespace platform::xpc
