#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int64_t stream_size(FILE* stream) {
    if (fseeko(stream, 0, SEEK_END) != 0) return -1;
    off_t size = ftello(stream);
    if (fseeko(stream, 0, SEEK_SET) != 0) return -1;
    return size;
}

int64_t file_size_by_name(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    int64_t size = -1;
    if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
    fclose(f);
    return size;
}

void set_stdout_binary() {
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode))
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
}

static bool same_identity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_file_as_path(FILE* stream, const char* path) {
    struct stat a, b;
    if (fstat(fileno(stream), &a) != 0 || stat(path, &b) != 0) return false;
    return same_identity(a, b);
}

bool same_file_as_stream(FILE* a, FILE* b) {
    struct stat sa, sb;
    if (fstat(fileno(a), &sa) != 0 || fstat(fileno(b), &sb) != 0) return false;
    // Pipes and terminals are never a recording.
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode)) return false;
    return same_identity(sa, sb);
}
