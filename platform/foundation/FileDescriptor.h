#pragma once

// FileDescriptor: owns one open file descriptor and closes it when it goes,
// so that no early return or exception leaks it.
//
//     FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
//     if (!file.isValid())
//         fail(errno);
//     ::read(file.get(), buffer, size);
//
// Movable, not copyable; not thread-safe: one owner uses it.

#include <utility>

namespace platform::foundation {

class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes `descriptor` over; a negative one (a failed open's) owns nothing.
    explicit FileDescriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_descriptor(other.m_descriptor)
    {
        other.m_descriptor = -1;
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_descriptor; }
    bool isValid() const { return m_descriptor >= 0; }
    // Closes the descriptor, if any, without reporting how the close went.
    void reset();
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_descriptor, -1); }

private:
    int m_descriptor = -1;
};

} // namespace platform::foundation
