#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

bool seek_stream(FILE* stream, int64_t offset, int whence) { return _fseeki64(stream, offset, whence) == 0; }

int64_t stream_position(FILE* stream) { return _ftelli64(stream); }

static HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The offset goes with each read, so that threads reading one handle at once
// each read where they asked.
size_t read_stream_at(FILE* stream, int64_t offset, void* out, size_t size) {
    const HANDLE h = handle_of(_fileno(stream));
    size_t got = 0;
    while (got < size) {
        const uint64_t at = static_cast<uint64_t>(offset) + got;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const size_t rest = size - got;
        const DWORD ask = rest > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(rest);
        DWORD part = 0;
        if (!ReadFile(h, static_cast<uint8_t*>(out) + got, ask, &part, &where) || part == 0) break;
        got += part;
    }
    return got;
}

// A console, whatever access the handle has. GetConsoleMode needs read
// access, which the handle cmd opens for `> CON` lacks; writing nothing
// through the console's own call needs only write access. The null device
// and a printer port are character devices too, but no console.
static bool is_console(HANDLE h) {
    DWORD mode, written;
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
           (GetConsoleMode(h, &mode) || WriteConsoleW(h, L"", 0, &written, nullptr));
}

// Room for the UTF-16 units of every line but one that names a very long
// path.
constexpr int WIDE_LINE_CAPACITY = 4096;

void write_text(FILE* stream, const char* text, size_t length) {
    const HANDLE h = handle_of(_fileno(stream));
    if (length == 0 || length > 0x7FFFFFFF || !is_console(h)) {
        fwrite(text, 1, length, stream);
        return;
    }
    // What the stream still holds goes first.
    fflush(stream);
    const int bytes = static_cast<int>(length);
    wchar_t line[WIDE_LINE_CAPACITY];
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, bytes, nullptr, 0);
    wchar_t* wide = units <= WIDE_LINE_CAPACITY ? line : static_cast<wchar_t*>(malloc(sizeof(wchar_t) * units));
    if (units <= 0 || !wide) {
        fwrite(text, 1, length, stream);
        return;
    }
    MultiByteToWideChar(CP_UTF8, 0, text, bytes, wide, units);
    DWORD written;
    WriteConsoleW(h, wide, static_cast<DWORD>(units), &written, nullptr);
    if (wide != line) free(wide);
}

bool is_platform_help(const char* argument) { return strcmp(argument, "/?") == 0; }

unsigned reopen_closed_standard_streams() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; fd++) {
        HANDLE h = handle_of(fd);
        if (h != INVALID_HANDLE_VALUE && h != reinterpret_cast<HANDLE>(-2) && h != nullptr &&
            (GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR))
            continue;
        int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (null >= 0 && null != fd) {
            _dup2(null, fd);
            _close(null);
        }
        closed |= 1u << fd;
    }
    return closed;
}

bool stdout_is_terminal() { return is_console(handle_of(1)); }

bool fd_is_terminal(int fd) { return is_console(handle_of(fd)); }

static bool identity_of_handle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(h, info);
}

static bool identity_of_stream(FILE* stream, BY_HANDLE_FILE_INFORMATION* info) {
    return identity_of_handle(handle_of(_fileno(stream)), info);
}

static bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Room for the UTF-16 form of the longest path the system takes.
constexpr int WIDE_PATH_CAPACITY = 32768;
static wchar_t wide_path_buffer[WIDE_PATH_CAPACITY];

// `path` in UTF-16, for the system's wide calls: only they take paths longer
// than MAX_PATH (where the manifest's longPathAware and the system allow
// it). The arguments, and so the names, are in the active code page (UTF-8
// by the manifest), as the narrow calls take them. Null when it does not
// convert. One name at a time: the next call reuses the buffer.
static const wchar_t* wide_path(const char* path) {
    return MultiByteToWideChar(CP_ACP, 0, path, -1, wide_path_buffer, WIDE_PATH_CAPACITY) > 0 ? wide_path_buffer
                                                                                                : nullptr;
}

FILE* open_file_for_reading(const char* path) {
    const wchar_t* wide = wide_path(path);
    return wide ? _wfopen(wide, L"rb") : nullptr;
}

bool remove_file(const char* path) {
    const wchar_t* wide = wide_path(path);
    return wide && _wremove(wide) == 0;
}

static HANDLE open_existing(const char* path, DWORD access) {
    const wchar_t* wide = wide_path(path);
    if (!wide) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FILE* open_regular_file(const char* path, bool* not_regular) {
    *not_regular = false;
    // A directory opens too, for its kind to be told.
    const HANDLE h = open_existing(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) {
        // CON opens only as a console, which a program may not have (one
        // whose streams are pipes, under Wine): the system's full name of a
        // device's name is in the device space (\\.\CON).
        const wchar_t* wide = wide_path(path);
        static wchar_t full[MAX_PATH];
        const DWORD length = wide ? GetFullPathNameW(wide, MAX_PATH, full, nullptr) : 0;
        *not_regular = length >= 4 && length < MAX_PATH && wcsncmp(full, L"\\\\.\\", 4) == 0;
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
    if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *not_regular = GetFileType(h) != FILE_TYPE_DISK || known;
        CloseHandle(h);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* stream = _fdopen(fd, "rb");
    if (!stream) _close(fd);
    return stream;
}

bool same_file_as_path(FILE* stream, const char* path) {
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!identity_of_stream(stream, &a)) return false;
    HANDLE h = open_existing(path, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool known = identity_of_handle(h, &b);
    CloseHandle(h);
    return known && same_identity(a, b);
}

bool same_file_as_stdout(FILE* stream) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!identity_of_stream(stream, &ia)) return false;
    const HANDLE out = handle_of(1);
    if (identity_of_handle(out, &ib)) return same_identity(ia, ib);
    if (GetFileType(out) != FILE_TYPE_DISK) return false;
    // A file whose identity cannot be read (Wine hands a standard output
    // redirected to a file over so) is taken for the recording when it is
    // as long: appended to or opened in place, the recording would be
    // written over. A standard output the shell emptied is never as long.
    LARGE_INTEGER a, b;
    return !GetFileSizeEx(handle_of(_fileno(stream)), &a) || !GetFileSizeEx(out, &b) || a.QuadPart == b.QuadPart;
}

TargetKind inspect_target(const char* path, uint8_t* first, size_t capacity, size_t* first_read) {
    *first_read = 0;
    // No access asked for: the kind of a device or a locked file can be told
    // without opening it for reading.
    HANDLE h = open_existing(path, 0);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TARGET_ABSENT
                                                                                 : TARGET_OTHER;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                   !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    if (!regular) return TARGET_OTHER;
    h = open_existing(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) return TARGET_REGULAR;
    DWORD got = 0;
    if (ReadFile(h, first, static_cast<DWORD>(capacity), &got, nullptr)) *first_read = got;
    CloseHandle(h);
    return TARGET_REGULAR;
}

size_t stdout_first_bytes(uint8_t* first, size_t capacity) {
    const HANDLE out = handle_of(1);
    if (out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK) return 0;
    // A handle of its own, for reading, from the start (Wine gives none for
    // a redirected standard output).
    const HANDLE h = ReOpenFile(out, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD got = 0;
    if (!ReadFile(h, first, static_cast<DWORD>(capacity), &got, nullptr)) got = 0;
    CloseHandle(h);
    return got;
}

int create_target_file(const char* path) {
    const wchar_t* wide = wide_path(path);
    if (!wide) return -1;
    return _wopen(wide, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int stdout_target() {
    _setmode(1, _O_BINARY);
    return 1;
}

// Straight to the handle (the targets are in binary mode): where a write
// stops short on a full disk, the runtime's _write reports no bytes at all,
// and the bytes that did land would be counted as lost.
size_t write_fully(int fd, const uint8_t* data, size_t size) {
    const HANDLE h = handle_of(fd);
    size_t done = 0;
    while (done < size) {
        size_t part = size - done;
        if (part > (1u << 30)) part = 1u << 30;
        DWORD put = 0;
        const BOOL written = WriteFile(h, data + done, static_cast<DWORD>(part), &put, nullptr);
        done += put;
        if (!written || put == 0) break;
    }
    return done;
}

size_t write_fully_two(int fd, const uint8_t* first, size_t first_size, const uint8_t* second,
                       size_t second_size) {
    const size_t put = write_fully(fd, first, first_size);
    return put < first_size ? put : put + write_fully(fd, second, second_size);
}

// A handle that appends whatever its offset (a file redirected with `>>`
// by a Unix shell, under Wine) cannot be told here; the writer finds it out
// from where its first bytes went.
bool revisable_position(int fd, int64_t* position, bool* appending) {
    *appending = false;
    if (GetFileType(handle_of(fd)) != FILE_TYPE_DISK) return false;
    int64_t at = _lseeki64(fd, 0, SEEK_CUR);
    if (at < 0) return false;
    *position = at;
    return true;
}

void resume_appending(int) {}

int64_t fd_position(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }

bool seek_fd(int fd, int64_t offset) { return _lseeki64(fd, offset, SEEK_SET) == offset; }

bool truncate_fd(int fd, int64_t length) {
    // A file of that length needs no cut: Wine refuses to set the end of a
    // standard output redirected to a file, though it writes and seeks it.
    LARGE_INTEGER size;
    const bool sized = GetFileSizeEx(handle_of(fd), &size) != 0;
    if (sized && size.QuadPart == length) return true;
    if (_chsize_s(fd, length) == 0) return true;
    // Standard output opened in place on a longer file (`1<>old`) under
    // Wine: the old bytes stay behind the AVI, whose own lengths end it
    // (readers skip what follows), rather than the whole file failing.
    return sized && size.QuadPart > length && handle_of(fd) == GetStdHandle(STD_OUTPUT_HANDLE);
}

bool close_fd(int fd) { return _close(fd) == 0; }

void ignore_write_signals() {}

// Set once an interrupt is noted: by the console's handler, which runs on a
// thread of its own, and read by the conversion's thread between frames.
static std::atomic<bool> interrupted{false};
// Set once a noted interrupt has ended the run, its file finished.
static HANDLE run_ended = nullptr;

// The system ends the program when the handler of a closed console, a
// logoff or a shutdown returns, and at the latest five seconds after the
// event: the run is given four of them to finish its file.
constexpr DWORD CLOSING_WAIT_MS = 4000;

// Runs on a thread of its own. The first Ctrl-C or Ctrl-Break is noted; a
// second goes on to the default handler, which ends the program. A console
// that is closed, a logoff or a shutdown is noted like the first Ctrl-C,
// and the handler returns once the run has ended.
static BOOL WINAPI note_interrupt(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return !interrupted.exchange(true);
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        interrupted.store(true);
        if (run_ended) WaitForSingleObject(run_ended, CLOSING_WAIT_MS);
        return TRUE;
    default:
        return FALSE;
    }
}

void install_interrupt_handlers() {
    if (!run_ended) run_ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(note_interrupt, TRUE);
}

bool interrupt_requested() { return interrupted.load(); }

// The status of a console program ended by Ctrl-C. The runtime keeps a
// standard error redirected to a file in a buffer, which ExitProcess would
// drop: the summary is written out first.
void end_as_interrupted() {
    fflush(nullptr);
    if (run_ended) SetEvent(run_ended);
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

void begin_starting_threads() {}
void end_starting_threads() {}

bool volume_has_room(const char* path, int64_t bytes) {
    // The folder of the file, as the system resolves the name.
    static char folder[32768];
    char* name = nullptr;
    const DWORD length = GetFullPathNameA(path, sizeof folder, folder, &name);
    if (length == 0 || length >= sizeof folder || !name) return true;
    *name = '\0';
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr)) return true;
    return available.QuadPart >= static_cast<ULONGLONG>(bytes);
}

int64_t file_length_by_name(const char* path) {
    const wchar_t* wide = wide_path(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!wide || !GetFileAttributesExW(wide, GetFileExInfoStandard, &data)) return -1;
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

int32_t offered_codec_forms() { return 4; }

int32_t available_processors() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    int32_t n = 0;
    for (; process; process &= process - 1) n++;
    return n > 0 ? n : 1;
}
