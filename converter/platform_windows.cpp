#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

int64_t stream_size(FILE* stream) {
    if (_fseeki64(stream, 0, SEEK_END) != 0) return -1;
    int64_t size = _ftelli64(stream);
    if (_fseeki64(stream, 0, SEEK_SET) != 0) return -1;
    return size;
}

int64_t file_size_by_name(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    int64_t size = -1;
    if (_fseeki64(f, 0, SEEK_END) == 0) size = _ftelli64(f);
    fclose(f);
    return size;
}

void set_stdout_binary() { _setmode(_fileno(stdout), _O_BINARY); }

static bool identity_of_handle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(h, info);
}

static bool identity_of_stream(FILE* stream, BY_HANDLE_FILE_INFORMATION* info) {
    return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), info);
}

static bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool same_file_as_path(FILE* stream, const char* path) {
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!identity_of_stream(stream, &a)) return false;
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool known = identity_of_handle(h, &b);
    CloseHandle(h);
    return known && same_identity(a, b);
}

bool same_file_as_stream(FILE* a, FILE* b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return identity_of_stream(a, &ia) && identity_of_stream(b, &ib) && same_identity(ia, ib);
}
