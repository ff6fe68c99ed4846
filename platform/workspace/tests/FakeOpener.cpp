// Writes its arguments, one per line, to $FAKE_OPENER_OUTPUT (appending, so
// several runs share one file), then the value of $FAKE_OPENER_ECHO if set,
// then "open-descriptors=<n>" with the number of descriptors above 2 it was
// started with, and exits with $FAKE_OPENER_STATUS (0 when unset).

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

int main(int argc, char** argv)
{
    int inherited = 0;
    for (int fd = 3; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            ++inherited;
    if (const char* path = std::getenv("FAKE_OPENER_OUTPUT")) {
        if (std::FILE* file = std::fopen(path, "a")) {
            for (int i = 1; i < argc; ++i)
                std::fprintf(file, "%s\n", argv[i]);
            if (const char* echo = std::getenv("FAKE_OPENER_ECHO"))
                std::fprintf(file, "echo=%s\n", echo);
            std::fprintf(file, "open-descriptors=%d\n", inherited);
            std::fclose(file);
        }
    }
    const char* status = std::getenv("FAKE_OPENER_STATUS");
    return status ? std::atoi(status) : 0;
}
