#include "png_file.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "recording.h"

// The file being written, for the signal handler: its descriptor, and
// whether this program created it (removed then) or found it (emptied
// then, as a thumbnail service that made it for the thumbnail leaves it).
static char written_name[4096];
static volatile sig_atomic_t written_fd = -1;
static volatile sig_atomic_t written_created = 0;

static void undo_written_file() {
    if (written_fd < 0) return;
    if (written_created) {
        unlink(written_name);
    } else if (ftruncate(written_fd, 0) != 0) {
        // Nothing more can be done for it.
    }
}

static void remove_written_file_and_end(int signal_number) {
    undo_written_file();
    // The end asked for, not a fault: no core file (SIGQUIT, SIGXCPU).
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction as_default = {};
    as_default.sa_handler = SIG_DFL;
    sigemptyset(&as_default.sa_mask);
    sigaction(signal_number, &as_default, nullptr);
    raise(signal_number);
}

void install_png_interrupt_cleanup() {
    struct sigaction action = {};
    action.sa_handler = remove_written_file_and_end;
    ending_signals(&action.sa_mask);
    for (int s = 1; s < NSIG; s++) {
        if (sigismember(&action.sa_mask, s) != 1 || s == SIGXFSZ) continue;
        // A signal ignored by whoever started the program stays ignored.
        struct sigaction old;
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

// Whether a file found at the output's name, open as `fd`, must be left as it
// is: the recording the thumbnail is made of, under any of its names, or
// another recording (a name mistyped in a script). PNG_NOT_WRITTEN where it
// may be written.
static PngOutcome refusal_of_found_file(int fd, const struct stat& found, bool readable, const char* input) {
    struct stat in;
    if (stat(input, &in) == 0 && in.st_dev == found.st_dev && in.st_ino == found.st_ino) return PNG_IS_THE_INPUT;
    uint8_t start[16];
    ssize_t got;
    do {
        got = readable ? pread(fd, start, sizeof start, 0) : 0;
    } while (got < 0 && errno == EINTR);
    if (got > 0 && begins_with_recording_magic(start, static_cast<size_t>(got))) return PNG_OVER_A_RECORDING;
    return PNG_NOT_WRITTEN;
}



PngOutcome write_png_file(const char* path, const uint8_t* rgb, int32_t width, int32_t height, const char* input) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, rgb, 0, nullptr) || size == 0) {
        png_image_free(&image);
        return PNG_NOT_ENCODED;
    }
    void* encoded = malloc(size);
    if (!encoded || !png_image_write_to_memory(&image, encoded, &size, 0, rgb, 0, nullptr)) {
        free(encoded);
        png_image_free(&image);
        return PNG_NOT_ENCODED;
    }
    png_image_free(&image);

    const size_t length = strlen(path);
    if (length >= sizeof written_name) {
        free(encoded);
        return PNG_NOT_WRITTEN;
    }
    memcpy(written_name, path, length + 1);
    // The file is opened, and whether it was there noted, with the
    // interruptions held until the handler knows what to undo.
    sigset_t interrupts, before;
    ending_signals(&interrupts);
    sigprocmask(SIG_BLOCK, &interrupts, &before);
    // Only a regular file is written: a FIFO or a device found there is
    // refused, without waiting for a reader.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool created = fd >= 0;
    PngOutcome refused = PNG_NOT_WRITTEN;
    if (fd < 0 && errno == EEXIST) {
        // Read too where it may be, to see whether it is a recording.
        bool readable = true;
        fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) {
            readable = false;
            fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        }
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0) refused = refusal_of_found_file(fd, st, readable, input);
        if (fd >= 0 && (refused != PNG_NOT_WRITTEN || ftruncate(fd, 0) != 0)) {
            close(fd);
            fd = -1;
        }
    }
    written_created = created;
    written_fd = fd;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        free(encoded);
        return refused;
    }
    bool ok = write_fully(fd, static_cast<const uint8_t*>(encoded), size) == size;
    free(encoded);
    sigprocmask(SIG_BLOCK, &interrupts, &before);
    if (!ok) undo_written_file();
    ok = close(fd) == 0 && ok;
    if (!ok && created) unlink(path);
    written_fd = -1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return ok ? PNG_WRITTEN : PNG_NOT_WRITTEN;
}
