// Run-time defaults of the sanitized builds, linked into every executable of
// such a tree; ASAN_OPTIONS given at run time still override them.

extern "C" {

// GCC 12's AddressSanitizer takes a dynamic TLS block (a library loaded at
// run time, such as a Qt image plug-in's libjpeg) whose address happens to be
// 16 bytes past a page boundary for the header of an old glibc's layout,
// reads a start and size out of glibc's data, and LeakSanitizer's check at
// exit then scans that range and crashes ("Tracer caught signal 11"). Without
// the interception, the block is still found through its thread's vector
// of blocks, which the thread's own TLS points at.
__attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

}
