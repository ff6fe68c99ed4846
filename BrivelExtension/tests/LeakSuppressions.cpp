// Linked into the test programs that draw text; their targets export it
// (ENABLE_EXPORTS), so that the leak checker finds it.

// The system's font configuration keeps a cache for the life of the process,
// which the leak checker reports at exit once text has been drawn.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
