#include "start.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "file_buffer.h"

extern char** environ;

// posix_spawn may return before the child's exec has failed, so a start that
// cannot succeed is found out here, before any child exists.
static bool is_executable_file(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0;
}

// The search posix_spawnp makes: each entry of PATH in turn, an empty entry
// meaning the working directory, "/bin:/usr/bin" when PATH is unset.
static bool found_by_search(const char* name) {
    static char candidate[READ_LIMIT];
    const char* search = getenv("PATH");
    if (!search) search = "/bin:/usr/bin";
    size_t name_length = strlen(name);
    for (const char* entry = search;; ) {
        const char* end = strchr(entry, ':');
        size_t entry_length = end ? static_cast<size_t>(end - entry) : strlen(entry);
        if (entry_length == 0) {
            if (is_executable_file(name)) return true;
        } else if (entry_length + 1 + name_length < sizeof candidate) {
            memcpy(candidate, entry, entry_length);
            candidate[entry_length] = '/';
            memcpy(candidate + entry_length + 1, name, name_length + 1);
            if (is_executable_file(candidate)) return true;
        }
        if (!end) return false;
        entry = end + 1;
    }
}

int start_emulator(const char* executable_path, char* command_line, char* const* argument_vector) {
    (void)command_line;  // the argument vector reaches the emulator as it is
    pid_t child;
    // A path with a slash is used as it stands; a bare name is searched for.
    if (strchr(executable_path, '/')) {
        if (!is_executable_file(executable_path)) return START_FAILED_STATUS;
        if (posix_spawn(&child, executable_path, nullptr, nullptr, argument_vector, environ) != 0)
            return START_FAILED_STATUS;
    } else {
        if (!found_by_search(executable_path)) return START_FAILED_STATUS;
        if (posix_spawnp(&child, executable_path, nullptr, nullptr, argument_vector, environ) != 0)
            return START_FAILED_STATUS;
    }
    return 0;
}
