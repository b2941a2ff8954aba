// The few operations whose form differs between Linux and Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifndef _WIN32
#include <signal.h>
#endif

// 64-bit positions in an open stream: seek as fseek does, and the position
// (-1 when it cannot be told).
bool seek_stream(FILE* stream, int64_t offset, int whence);
int64_t stream_position(FILE* stream);

// Reads up to `size` bytes at `offset` of the open file, from any thread at
// once; returns how many were there, fewer at its end or where it cannot be
// read. The stream's buffer is left alone, but on Windows the file's
// position moves: a stream read this way is read only this way.
size_t read_stream_at(FILE* stream, int64_t offset, void* out, size_t size);

// Opens the file `path` names for reading in byte mode (null when it does
// not open), and removes the file `path` names. On Windows both go through
// the name's UTF-16 form, which the system takes past MAX_PATH.
FILE* open_file_for_reading(const char* path);
bool remove_file(const char* path);

// Opens a file for reading in byte mode, without waiting on it. A name that
// opens but is no regular file (a FIFO, device, directory or socket, which a
// read could wait on for ever) is closed again and `*not_regular` set; null
// then, and when the name does not open.
FILE* open_regular_file(const char* path, bool* not_regular);

// Standard descriptors that are closed at start-up are opened on the null
// device, so that no file the program opens takes their place. Returns the
// closed ones, each as the bit 1 << its descriptor's number:
constexpr unsigned STDIN_CLOSED = 1u << 0;
constexpr unsigned STDOUT_CLOSED = 1u << 1;
constexpr unsigned STDERR_CLOSED = 1u << 2;
unsigned reopen_closed_standard_streams();

// Whether standard output is a terminal (a console on Windows).
bool stdout_is_terminal();
// Whether the descriptor `fd` is one (a console whatever its access).
bool fd_is_terminal(int fd);

// Writes `length` bytes of UTF-8 text to `stream`. Where the stream is a
// console whose code page need not be UTF-8 (Windows), through the
// console's wide-character interface; anywhere else the bytes as they are.
void write_text(FILE* stream, const char* text, size_t length);

// An argument that asks for the usage text as the platform's own programs
// are asked (Windows: "/?"), given as the only argument.
bool is_platform_help(const char* argument);

// Whether `path` names the same file as the open stream (same device and
// file, whatever the name or link). A path that does not exist is not.
bool same_file_as_path(FILE* stream, const char* path);

// Whether standard output is the same regular file as the open stream.
bool same_file_as_stdout(FILE* stream);

// The first bytes of standard output where it is a regular file that can be
// read, its position left as it is; none where it cannot.
size_t stdout_first_bytes(uint8_t* first, size_t capacity);

// What a target name stands for before anything is written to it.
enum TargetKind {
    TARGET_ABSENT,   // nothing of that name (or nothing that can be looked at)
    TARGET_REGULAR,  // a regular file, directly or through links
    TARGET_OTHER,    // a directory, FIFO, socket, device or terminal
};

// The kind of `path` and, for a regular file that can be read, up to
// `capacity` of its first bytes (their count in `*first_read`). Never blocks.
TargetKind inspect_target(const char* path, uint8_t* first, size_t capacity, size_t* first_read);

// Target descriptors, in untranslated byte mode. A file is created or
// emptied; -1 when it cannot be. Standard output's buffer is enlarged where
// it is a pipe, so that the reader drains one part of the output while the
// next is being made.
int create_target_file(const char* path);
int stdout_target();

// Writes all of `size` bytes, retrying interrupted and partial writes, and
// returns how many the target took before it refused one.
size_t write_fully(int fd, const uint8_t* data, size_t size);
// The same for `first` and then `second`, in one system call where the
// platform has one for it.
size_t write_fully_two(int fd, const uint8_t* first, size_t first_size, const uint8_t* second,
                       size_t second_size);

// Where a target can be gone back in after writing: a regular file. Then
// `*position` is where its next byte goes. A file opened for appending
// (`>>`) goes on at its end, written in place from there, and `*appending`
// is set until resume_appending gives the descriptor its appending back.
bool revisable_position(int fd, int64_t* position, bool* appending);
void resume_appending(int fd);
// The descriptor's offset, -1 when it has none.
int64_t fd_position(int fd);
bool seek_fd(int fd, int64_t offset);
bool truncate_fd(int fd, int64_t length);
// Closes the descriptor; false when what was written could not be kept.
bool close_fd(int fd);

// Whether the volume that holds `path` can take `bytes` more from this
// process, where the platform's AVI library writes without claiming room
// first and cannot finish a file on a full disk (Windows); always true where
// the codec layer claims the room itself (Linux).
bool volume_has_room(const char* path, int64_t bytes);

// The length of the file named `path` as the file system holds it, without
// opening the file (the platform's AVI library has it open for writing);
// -1 where it cannot be had.
int64_t file_length_by_name(const char* path);

// How many of codec mode's picture forms (avi/picture_forms.h: the 32-bit
// one, then 24-bit, 16-bit and 8-bit) a compressor is offered, each where
// it refuses the ones before: all four where the system's compressors are
// the stock ones of the platform, which take other forms (Windows); only
// the 32-bit one where every code of the codec layer takes it wherever it
// takes the picture at all, and says why where it does not (Linux).
int32_t offered_codec_forms();

// The processors this process may run on (its affinity, as taskset sets
// it), at least 1.
int32_t available_processors();

// A write beyond a file-size limit or into a pipe that nobody reads any more
// fails as a write and is reported as a failed write: the signals that
// would end the program there (SIGXFSZ, SIGPIPE) are ignored, and stay so
// for the program's own writes once install_interrupt_handlers has run.
// Nothing to do on Windows, where such writes fail by themselves.
void ignore_write_signals();

// Every signal that would end the program and reports no fault of its own
// (POSIX: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1 and
// the rest of their kind, SIGPIPE and SIGXFSZ as sent by another process;
// Windows: console Ctrl-C, Ctrl-Break, close, logoff and shutdown) unless it
// is ignored when the program starts or already taken by a handler of the
// process's own: the first is noted for the run to stop at the next frame,
// and a second ends the program at once, except SIGXCPU (which a CPU-time
// limit repeats every second), SIGPIPE and SIGXFSZ (which the finishing
// step's own writes can raise), which stay on the handler and are only
// noted.
void install_interrupt_handlers();
bool interrupt_requested();
// Ends the program as the noted signal would have ended it, without a core
// file.
[[noreturn]] void end_as_interrupted();
// Threads started between these two calls, by the program (the read-ahead's
// and the compressor's workers) or by a library (an encoder's own, started
// as it is opened), begin with the signals install_interrupt_handlers notes
// blocked, so that only the conversion's thread takes them: a signal taken
// on another thread while the first one's handler runs would be lost. A new
// thread that blocked them itself could take one before it got that far.
// Called by the conversion's thread; nothing to do on Windows, where the
// console's events come on a thread of the system's own.
void begin_starting_threads();
void end_starting_threads();

#ifndef _WIN32
// The signals install_interrupt_handlers takes (POSIX), for another program
// of the project that cleans up before such a signal ends it.
void ending_signals(sigset_t* set);
#endif
