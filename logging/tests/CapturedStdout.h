// Captures what the process writes to standard output while alive.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

class CapturedStdout {
public:
    // Flushes before redirecting, so text buffered earlier reaches the real output; a duplicate of
    // the old descriptor is kept for restore().
    CapturedStdout()
    {
        std::fflush(stdout);
        m_file = std::tmpfile();
        m_saved = dup(fileno(stdout));
        dup2(fileno(m_file), fileno(stdout));
    }

    ~CapturedStdout()
    {
        restore();
        std::fclose(m_file);
    }

    std::string text()
    {
        restore();
        std::string result;
        std::rewind(m_file);
        char buffer[4096];
        size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof(buffer), m_file)) > 0)
            result.append(buffer, read);
        return result;
    }

private:
    // Flushes into the file before switching back. m_saved of -1 makes repeat calls, such as
    // text() followed by the destructor, do nothing.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, fileno(stdout));
        close(m_saved);
        m_saved = -1;
    }

    std::FILE* m_file = nullptr;
    int m_saved = -1;
};
