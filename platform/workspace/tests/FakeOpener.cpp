// Writes its arguments, one per line, to $FAKE_OPENER_OUTPUT (appending, so
// several runs share one file), then the value of $FAKE_OPENER_ECHO if set,
// and exits with $FAKE_OPENER_STATUS (0 when unset).

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (const char* path = std::getenv("FAKE_OPENER_OUTPUT")) {
        if (std::FILE* file = std::fopen(path, "a")) {
            for (int i = 1; i < argc; ++i)
                std::fprintf(file, "%s\n", argv[i]);
            if (const char* echo = std::getenv("FAKE_OPENER_ECHO"))
                std::fprintf(file, "echo=%s\n", echo);
            std::fclose(file);
        }
    }
    const char* status = std::getenv("FAKE_OPENER_STATUS");
    return status ? std::atoi(status) : 0;
}
