// A stand-in emulator that writes its whole argument vector, argument zero
// included, NUL-separated into the file "record" beside its own executable.
// Unlike a script, it sees argument zero exactly as it was passed.
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 16);
    if (n <= 0) return 2;
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    if (!slash) return 2;
    strcpy(slash + 1, "record");
    FILE* f = fopen(path, "wb");
    if (!f) return 2;
    for (int i = 0; i < argc; i++) fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
    return fclose(f) == 0 ? 0 : 2;
}
