#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

bool seek_stream(FILE* stream, int64_t offset, int whence) {
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

int64_t stream_position(FILE* stream) { return ftello(stream); }

// Makes the system call `call` again while a signal interrupts it (EINTR);
// its result.
template <typename Call>
static auto retrying_interrupted(Call call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// Up to `size` bytes at `offset` of the file `fd`; fewer at its end or where
// it cannot be read. The descriptor's offset is left as it is.
static size_t read_fd_at(int fd, int64_t offset, void* out, size_t size) {
    uint8_t* bytes = static_cast<uint8_t*>(out);
    size_t got = 0;
    while (got < size) {
        const ssize_t part = retrying_interrupted(
            [&] { return pread(fd, bytes + got, size - got, static_cast<off_t>(offset + static_cast<int64_t>(got))); });
        if (part <= 0) break;
        got += static_cast<size_t>(part);
    }
    return got;
}

size_t read_stream_at(FILE* stream, int64_t offset, void* out, size_t size) {
    return read_fd_at(fileno(stream), offset, out, size);
}

FILE* open_file_for_reading(const char* path) { return fopen(path, "rb"); }

bool remove_file(const char* path) { return remove(path) == 0; }

FILE* open_regular_file(const char* path, bool* not_regular) {
    *not_regular = false;
    // Not blocking: opening a FIFO would wait for a writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    // O_NONBLOCK was needed for the open alone and is taken off again for the reads. A regular
    // file whose flags cannot be changed fails here too, but without being reported as not
    // regular.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *not_regular = fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
        close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still this
    // function's to close.
    FILE* stream = fdopen(fd, "rb");
    if (!stream) close(fd);
    return stream;
}

unsigned reopen_closed_standard_streams() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; fd++) {
        // EBADF is the answer for a descriptor that is not open. With only standard output closed,
        // the result is 1 << 1 = 2, the bit movra_main tests.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one: the ones below are open.
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null != fd && null >= 0) {
            dup2(null, fd);
            close(null);
        }
        closed |= 1u << fd;
    }
    return closed;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool fd_is_terminal(int fd) { return isatty(fd) == 1; }

void write_text(FILE* stream, const char* text, size_t length) { fwrite(text, 1, length, stream); }

bool is_platform_help(const char*) { return false; }

// An inode number is unique only within its device, so both are compared.
static bool same_identity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_file_as_path(FILE* stream, const char* path) {
    struct stat a, b;
    if (fstat(fileno(stream), &a) != 0 || stat(path, &b) != 0) return false;
    return same_identity(a, b);
}

bool same_file_as_stdout(FILE* stream) {
    struct stat sa, sb;
    if (fstat(fileno(stream), &sa) != 0 || fstat(STDOUT_FILENO, &sb) != 0) return false;
    // Pipes and terminals are never a recording.
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode)) return false;
    return same_identity(sa, sb);
}

TargetKind inspect_target(const char* path, uint8_t* first, size_t capacity, size_t* first_read) {
    *first_read = 0;
    struct stat st;
    if (stat(path, &st) != 0) return TARGET_ABSENT;
    if (!S_ISREG(st.st_mode)) return TARGET_OTHER;
    // Not blocking: the name may have become a FIFO since.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return TARGET_REGULAR;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return TARGET_OTHER;
    }
    *first_read = read_fd_at(fd, 0, first, capacity);
    close(fd);
    return TARGET_REGULAR;
}

size_t stdout_first_bytes(uint8_t* first, size_t capacity) {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const size_t got = read_fd_at(STDOUT_FILENO, 0, first, capacity);
    if (got > 0 || st.st_size == 0) return got;
    // Opened for writing only (appended to, say): the file read anew.
    const int fd = open("/proc/self/fd/1", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    const size_t again = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read_fd_at(fd, 0, first, capacity) : 0;
    close(fd);
    return again;
}

int create_target_file(const char* path) {
    // The umask narrows the mode: 0666 under umask 022 creates the file as 0644.
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int stdout_target() {
#ifdef F_SETPIPE_SZ
    struct stat st;
    // The size is in bytes, 1 << 20 = 1048576. Where the system refuses it, the pipe keeps the
    // size it had.
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode))
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
    return STDOUT_FILENO;
}

size_t write_fully(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t put = retrying_interrupted([&] { return write(fd, data + done, size - done); });
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    return done;
}

size_t write_fully_two(int fd, const uint8_t* first, size_t first_size, const uint8_t* second,
                       size_t second_size) {
    size_t done = 0;
    const size_t size = first_size + second_size;
    while (done < size) {
        iovec parts[2];
        int count = 0;
        if (done < first_size) parts[count++] = {const_cast<uint8_t*>(first) + done, first_size - done};
        const size_t in_second = done < first_size ? 0 : done - first_size;
        parts[count++] = {const_cast<uint8_t*>(second) + in_second, second_size - in_second};
        const ssize_t put = retrying_interrupted([&] { return writev(fd, parts, count); });
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    return done;
}

bool revisable_position(int fd, int64_t* position, bool* appending) {
    *appending = false;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0) return false;
    off_t at;
    if (flags & O_APPEND) {
        // Appended writes ignore the offset: the file is written in place
        // from its end, which is the same while nobody else writes to it.
        at = lseek(fd, 0, SEEK_END);
        // With O_APPEND off, a write lands where the offset points, so earlier bytes can be
        // revised.
        if (at < 0 || fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return false;
        *appending = true;
    } else {
        at = lseek(fd, 0, SEEK_CUR);
        if (at < 0) return false;
    }
    *position = at;
    return true;
}

// Status flags belong to the open file, which the shell may share with later commands: left off,
// appending would be off for them too.
void resume_appending(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_APPEND);
}

int64_t fd_position(int fd) { return lseek(fd, 0, SEEK_CUR); }

bool seek_fd(int fd, int64_t offset) { return lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset; }

bool truncate_fd(int fd, int64_t length) {
    return retrying_interrupted([&] { return ftruncate(fd, static_cast<off_t>(length)); }) == 0;
}

// On Linux an interrupted close has already released the descriptor. Closing again could hit
// another file that was given the same number.
bool close_fd(int fd) { return close(fd) == 0 || errno == EINTR; }

// SIGPIPE and SIGXFSZ as the program's own writes raise them, and whether
// whoever started the program had them ignored.
static const int WRITE_SIGNALS[2] = {SIGPIPE, SIGXFSZ};
static bool write_signal_ignored_before[2];

void ignore_write_signals() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < 2; i++) {
        struct sigaction old;
        if (sigaction(WRITE_SIGNALS[i], &ignore, &old) == 0) write_signal_ignored_before[i] = old.sa_handler == SIG_IGN;
    }
}

// Every signal whose default action ends the program and that does not
// report a fault of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP and SIGSYS do: after them nothing can be trusted to
// finish a file). SIGPIPE and SIGXFSZ are among them only as sent by
// another process: raised by a write of the program's own, into a pipe that
// nobody reads or past a file-size limit, they leave that write failed,
// and the run fails as on any refused write.
void ending_signals(sigset_t* set) {
    static const int fixed[] = {
        SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU, SIGPIPE, SIGXFSZ,
#ifdef SIGPWR
        SIGPWR,
#endif
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
#ifdef SIGPOLL
        SIGPOLL,
#endif
    };
    sigemptyset(set);
    for (int signal_number : fixed) sigaddset(set, signal_number);
#ifdef SIGRTMIN
    // The real-time signals that the C library leaves to programs.
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++) sigaddset(set, signal_number);
#endif
}

// The signal noted, 0 until one comes: stored by the handler, read by the
// conversion between frames; a lock-free atomic, which a handler may store.
static std::atomic<int> interrupt_signal{0};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "a signal handler stores the noted signal");
// The ending signals that have the handler (not those found ignored).
static sigset_t handled_signals;

// Signals that keep the handler after the first one is noted, where the
// others return to their default so that a second one ends the program at
// once: a CPU-time limit repeats SIGXCPU every second of processor time
// while the file is being finished, and the finishing step's own writes can
// raise SIGPIPE and SIGXFSZ.
static bool stays_handled(int signal_number) {
    return signal_number == SIGXCPU || signal_number == SIGPIPE || signal_number == SIGXFSZ;
}

static void note_interrupt(int signal_number, siginfo_t* info, void*) {
    if ((signal_number == SIGPIPE || signal_number == SIGXFSZ) && info && info->si_code == SI_USER &&
        info->si_pid == getpid())
        return;  // raised by a write of its own, which fails by itself
    int none = 0;
    if (!interrupt_signal.compare_exchange_strong(none, signal_number)) return;
    struct sigaction by_default = {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    for (int other = 1; other < NSIG; other++)
        if (sigismember(&handled_signals, other) == 1 && !stays_handled(other)) sigaction(other, &by_default, nullptr);
}

// Whether a signal is left as it is: ignored by whoever started the program
// (`nohup`, `trap '' HUP`), or taken by a handler of the process's own
// other than this one (where the conversion runs inside another program,
// such as a fuzzing engine that times its runs by SIGALRM). SIGPIPE and
// SIGXFSZ count as they were before ignore_write_signals.
static bool left_alone(int signal_number) {
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) != 0) return true;
    if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction == note_interrupt) return false;
    for (int i = 0; i < 2; i++)
        if (WRITE_SIGNALS[i] == signal_number && old.sa_handler == SIG_IGN) return write_signal_ignored_before[i];
    return old.sa_handler != SIG_DFL;
}

void install_interrupt_handlers() {
    sigset_t ending;
    ending_signals(&ending);
    struct sigaction action = {};
    action.sa_sigaction = note_interrupt;
    // One handler at a time: the first signal is noted and the others reset
    // before any other is taken.
    action.sa_mask = ending;
    // Writes into a pipe go on where they were; the loop looks at the note
    // between frames.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&handled_signals);
    for (int signal_number = 1; signal_number < NSIG; signal_number++) {
        if (sigismember(&ending, signal_number) != 1) continue;
        if (left_alone(signal_number)) continue;
        // Added first: a signal that comes at once finds itself handled.
        sigaddset(&handled_signals, signal_number);
        if (sigaction(signal_number, &action, nullptr) != 0) sigdelset(&handled_signals, signal_number);
    }
}

bool interrupt_requested() { return interrupt_signal.load() != 0; }

void end_as_interrupted() {
    const int s = interrupt_signal.load();
    // The end the user asked for, not a fault: no core file for the signals
    // whose default leaves one (SIGQUIT, SIGXCPU, SIGXFSZ).
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#ifdef PR_SET_DUMPABLE
    // A core_pattern that pipes to a program is not held by the limit.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    signal(s, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, s);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(s);
    _exit(128 + s);
}

// The calling thread's mask before begin_starting_threads, and how deep the
// calls are nested.
static thread_local sigset_t mask_before_starting_threads;
static thread_local int starting_threads_depth = 0;

void begin_starting_threads() {
    if (starting_threads_depth++ > 0) return;
    sigset_t set;
    ending_signals(&set);
    pthread_sigmask(SIG_BLOCK, &set, &mask_before_starting_threads);
}

void end_starting_threads() {
    if (starting_threads_depth == 0 || --starting_threads_depth > 0) return;
    pthread_sigmask(SIG_SETMASK, &mask_before_starting_threads, nullptr);
}

bool volume_has_room(const char*, int64_t) { return true; }

int64_t file_length_by_name(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int32_t offered_codec_forms() { return 1; }

int32_t available_processors() {
#ifdef CPU_COUNT
    cpu_set_t set;
    // Bound to 2 of 8 processors, the process gets 2 here, where sysconf would say 8. The call
    // fails when the machine's mask is larger than cpu_set_t, and the online count is used
    // instead.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    // sysconf gives -1 when it cannot tell, which becomes 1.
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int32_t>(n) : 1;
}
