// Preloaded into the converter by the tests: the first time the file named
// by RAISE_AT_OPEN is opened for writing, the signal RAISE_SIGNAL is raised
// right after the open, so that it comes at exactly that point of the run.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#define EXPORTED extern "C" __attribute__((visibility("default")))

namespace {

bool raised = false;

int after_open(const char* path, int flags, int fd) {
    const char* wanted = getenv("RAISE_AT_OPEN");
    const char* number = getenv("RAISE_SIGNAL");
    if (!raised && fd >= 0 && wanted && number && strcmp(path, wanted) == 0 && (flags & O_ACCMODE) != O_RDONLY) {
        raised = true;
        raise(atoi(number));
    }
    return fd;
}

// The mode argument, which only a created file has.
mode_t mode_of(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// Opens as the C library's function of that name does, then raises.
int open_and_raise(const char* name, const char* path, int flags, mode_t mode) {
    using Open = int (*)(const char*, int, ...);
    const Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
    return after_open(path, flags, next(path, flags, mode));
}

}  // namespace

// The converter and its codec layer open their targets by these.
EXPORTED int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return open_and_raise("open", path, flags, mode);
}

EXPORTED int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return open_and_raise("open64", path, flags, mode);
}
