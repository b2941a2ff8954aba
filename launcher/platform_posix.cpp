#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "desktop_notification.h"
#include "launcher_state.h"

extern char** environ;

const char DIRECTORY_SEPARATOR = '/';
const char EXECUTABLE_SUFFIX[] = "";

FILE* open_regular_file(const char* name) {
    // Not blocking: a FIFO opens at once, and is then seen for what it is.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat status;
    FILE* file = nullptr;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) file = fdopen(fd, "rb");
    if (!file) close(fd);
    return file;
}

// Why a file on the search path cannot be started: 0, or why not. The
// search is made here, not by posix_spawnp, so that the reason reported is
// the last candidate's, and a directory is reported as one.
static int executable_file_error(const char* path) {
    struct stat status;
    if (stat(path, &status) != 0) return errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return EACCES;
    return access(path, X_OK) == 0 ? 0 : errno;
}

// The search posix_spawnp makes: each entry of PATH in turn, an empty entry
// meaning the working directory, "/bin:/usr/bin" when PATH is unset. 0 when
// an executable is found; else why the last candidate there was fails.
static int search_error(const char* name) {
    char candidate[PATH_CAPACITY];
    const char* search = getenv("PATH");
    if (!search) search = "/bin:/usr/bin";
    size_t name_length = strlen(name);
    int error = ENOENT;
    for (const char* entry = search;;) {
        const char* end = strchr(entry, ':');
        size_t entry_length = end ? static_cast<size_t>(end - entry) : strlen(entry);
        int found = ENOENT;
        if (entry_length == 0) {
            found = executable_file_error(name);
        } else if (entry_length + 1 + name_length < sizeof candidate) {
            memcpy(candidate, entry, entry_length);
            candidate[entry_length] = '/';
            memcpy(candidate + entry_length + 1, name, name_length + 1);
            found = executable_file_error(candidate);
        }
        if (found == 0) return 0;
        if (found != ENOENT && found != ENOTDIR) error = found;
        if (!end) return error;
        entry = end + 1;
    }
}

bool own_executable_path(char* out, size_t capacity) {
    if (capacity < 2) return false;
    ssize_t length = readlink("/proc/self/exe", out, capacity - 1);
    if (length <= 0 || static_cast<size_t>(length) >= capacity - 1) return false;
    out[length] = '\0';
    return true;
}

StartOutcome start_emulator(const char* executable_path, char* command_line,
                            char* const* argument_vector, const char** reason) {
    (void)command_line;  // the argument vector reaches the emulator as it is
    pid_t child;
    // A path with a slash is used as it stands; a bare name is searched for.
    const bool bare = strchr(executable_path, '/') == nullptr;
    // posix_spawn reports a failed exec itself (the system's C library waits
    // for it); a directory it calls not permitted.
    int error = bare ? search_error(executable_path) : 0;
    if (error == 0)
        error = bare ? posix_spawnp(&child, executable_path, nullptr, nullptr, argument_vector, environ)
                     : posix_spawn(&child, executable_path, nullptr, nullptr, argument_vector, environ);
    struct stat status;
    if (error == EACCES && !bare && stat(executable_path, &status) == 0 && S_ISDIR(status.st_mode)) error = EISDIR;
    if (error == 0) return START_DONE;
    *reason = strerror(error);
    return error == ENOENT || error == ENOTDIR ? START_NOT_FOUND : START_REFUSED;
}

bool write_message(FILE* stream, const char* text) { return fputs(text, stream) >= 0; }

// A desktop session has a display of its own; a terminal shows the line.
void show_failure(const char* summary, const char* line) {
    if (isatty(STDERR_FILENO)) return;
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if ((x11 && x11[0]) || (wayland && wayland[0])) send_desktop_notification(summary, line);
}
