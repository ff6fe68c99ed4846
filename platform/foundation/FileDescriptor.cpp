/*
 * Implements move assignment and closing for the descriptor owner, where -1 means it owns nothing.
 */
#include "platform/foundation/FileDescriptor.h"

#include <unistd.h>

namespace platform::foundation {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        reset();
        m_descriptor = other.m_descriptor;
        // Emptying the source stops its destructor from closing the descriptor that moved here.
        other.m_descriptor = -1;
    }
    return *this;
}

void FileDescriptor::reset()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

} // namespace platform::foundation
