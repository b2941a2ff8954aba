#include "target_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <initializer_list>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace codec_layer {

// The muxer's buffer.
constexpr int STREAM_BUFFER_SIZE = 1 << 16;
// Room is claimed ahead in steps of at least this, or of a sixteenth of the
// file, so that claiming costs no system call for most writes.
constexpr int64_t CLAIM_STEP = int64_t{4} << 20;

bool open_target_file(TargetFile* file, const char* name) {
    *file = TargetFile{};
    file->fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    return file->fd >= 0;
}

// The file's length set, again where a signal broke in.
static bool cut_to(int fd, int64_t length) {
    int result;
    do {
        result = ftruncate(fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool begin_target_file(TargetFile* file) {
    if (file->begun) return true;
    file->begun = cut_to(file->fd, 0);
    // The room claimed in the file as it was is given back with its bytes.
    if (file->begun) file->claimed = 0;
    return file->begun;
}

static int write_bytes(void* opaque, uint8_t* bytes, int size) {
    TargetFile* file = static_cast<TargetFile*>(opaque);
    // Bytes go into the file as the muxer writes it, from its start.
    if (!begin_target_file(file)) return AVERROR(errno);
    int done = 0;
    while (done < size) {
        const ssize_t put = pwrite(file->fd, bytes + done, static_cast<size_t>(size - done), file->position + done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return AVERROR(put < 0 ? errno : EIO);
        done += static_cast<int>(put);
    }
    file->position += done;
    if (file->position > file->furthest) file->furthest = file->position;
    return done;
}

static int64_t seek_bytes(void* opaque, int64_t offset, int whence) {
    TargetFile* file = static_cast<TargetFile*>(opaque);
    int64_t at;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: at = offset; break;
    case SEEK_CUR: at = file->position + offset; break;
    case SEEK_END: at = file->furthest + offset; break;
    case AVSEEK_SIZE: return file->furthest;
    default: return AVERROR(EINVAL);
    }
    if (at < 0) return AVERROR(EINVAL);
    file->position = at;
    return at;
}

AVIOContext* target_file_stream(TargetFile* file) {
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(STREAM_BUFFER_SIZE));
    if (!buffer) return nullptr;
    AVIOContext* stream = avio_alloc_context(buffer, STREAM_BUFFER_SIZE, 1, file, nullptr, write_bytes, seek_bytes);
    if (!stream) {
        av_free(buffer);
        return nullptr;
    }
    stream->seekable = AVIO_SEEKABLE_NORMAL;
    return stream;
}

void free_target_file_stream(AVIOContext** stream) {
    // The stream may have moved to a buffer of its own making meanwhile.
    if (*stream) av_freep(&(*stream)->buffer);
    avio_context_free(stream);
}

// Room asked of a file not yet emptied: its length and bytes must stay as
// they were, should the room not be had or the run end before the file is
// begun. The room is reserved beyond the file's end without moving it; a
// file system that reserves nothing that way is asked whether its free room,
// with the room the old file gives back once emptied, holds `end` bytes.
static bool claim_in_old_file(TargetFile* file, int64_t end) {
    int result;
    do {
        result = fallocate(file->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(end));
    } while (result != 0 && errno == EINTR);
    if (result == 0) return true;
    const int refusal = errno;
    struct stat old;
    if (fstat(file->fd, &old) != 0) return false;
    // What was reserved before the file system ran out is given back: the
    // old file's own length frees the blocks beyond it.
    if (refusal != EOPNOTSUPP && refusal != ENOSYS) {
        cut_to(file->fd, old.st_size);
        return false;
    }
    struct statvfs room;
    if (fstatvfs(file->fd, &room) != 0) return false;
    const uint64_t free_bytes = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
    return free_bytes + static_cast<uint64_t>(old.st_blocks) * 512 >= static_cast<uint64_t>(end);
}

static bool claim(TargetFile* file, int64_t end) {
    // A file-size limit is asked first: it refuses no length a file has
    // already, which an old file about to be emptied may have.
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(end) > static_cast<uint64_t>(limit.rlim_cur))
        return false;
    if (!file->begun) return claim_in_old_file(file, end);
    // The room is the file's: a file system that cannot reserve it is given
    // zeros in each block (posix_fallocate does that where fallocate is not
    // had); the file's length is cut back when it is closed.
    return posix_fallocate(file->fd, static_cast<off_t>(file->claimed), static_cast<off_t>(end - file->claimed)) == 0;
}

bool claim_room(TargetFile* file, int64_t bytes) {
    if (bytes <= file->claimed) return true;
    const int64_t step = file->claimed / 16 > CLAIM_STEP ? file->claimed / 16 : CLAIM_STEP;
    for (const int64_t end : {bytes + step, bytes}) {
        if (claim(file, end)) {
            file->claimed = end;
            return true;
        }
    }
    return false;
}

bool close_target_file(TargetFile* file) {
    if (file->fd < 0) return true;
    bool kept = true;
    if (file->begun) kept = cut_to(file->fd, file->furthest);
    kept = (close(file->fd) == 0 || errno == EINTR) && kept;
    file->fd = -1;
    return kept;
}

}  // namespace codec_layer
