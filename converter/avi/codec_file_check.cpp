#include "codec_file_check.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "../file_access.h"

namespace {

// A chunk as a list holds it: its id, its size field, a list's type, and
// where its data ends and the next chunk begins (after the pad byte of an
// odd size).
struct Chunk {
    char id[4];
    char type[4];
    uint32_t size;
    int64_t at;
    int64_t end;
    int64_t next;
};

// What the walk finds of the file.
struct FileCheck {
    FILE* file;
    int64_t size;
    char* why;
    size_t why_size;
    char video[2];              // the video stream's number in its chunk ids
    int64_t header_length;      // the video stream header's length, -1 without one
    int64_t super_index_at;     // the data of the video stream's OpenDML super index, 0 without one
    int64_t super_index_end;
    int64_t first_movi_at;      // the first RIFF's movi list type, where idx1 counts from
    int64_t idx1_at;            // the first RIFF's idx1 data, 0 without one
    int64_t idx1_end;
    int64_t chunks;             // the video chunks found in the movi lists
    int64_t first_riff_chunks;  // those of the first RIFF
    bool zeros_may_follow;      // zero bytes after the last RIFF are no part of the file
};

// Entries of an index read at once.
constexpr int INDEX_BLOCK_ENTRIES = 256;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

bool wrong(FileCheck* c, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool wrong(FileCheck* c, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(c->why, c->why_size, format, arguments);
    va_end(arguments);
    return false;
}

// Reads the chunk at `at` of a list that ends at `list_end`; false, with
// why, when its head or its data runs past the list.
bool read_chunk(FileCheck* c, int64_t at, int64_t list_end, Chunk* chunk) {
    uint8_t head[12];
    if (list_end - at < 8 || !read_at(c->file, at, head, 8))
        return wrong(c, "the chunk head at byte %" PRId64 " runs past the end of its list", at);
    memcpy(chunk->id, head, 4);
    chunk->size = le32(head + 4);
    chunk->at = at;
    chunk->end = at + 8 + int64_t{chunk->size};
    chunk->next = chunk->end + (chunk->size & 1);
    memset(chunk->type, 0, 4);
    const bool list = memcmp(head, "RIFF", 4) == 0 || memcmp(head, "LIST", 4) == 0;
    if (chunk->end > list_end || (list && (chunk->size < 4 || !read_at(c->file, at + 8, chunk->type, 4)))) {
        // The id as it can be shown: bytes that are no letters, as '?'.
        char id[5] = {};
        for (int i = 0; i < 4; i++) id[i] = chunk->id[i] >= ' ' && chunk->id[i] <= '~' ? chunk->id[i] : '?';
        return wrong(c, "the %s chunk at byte %" PRId64 " runs past the end of its list", id, at);
    }
    // The pad byte of a list's last chunk may be missing where it ends.
    if (chunk->next > list_end) chunk->next = list_end;
    return true;
}

bool is(const char* four, const char* name) { return memcmp(four, name, 4) == 0; }

bool is_video_chunk(const FileCheck* c, const char* id) {
    return id[0] == c->video[0] && id[1] == c->video[1] && (memcmp(id + 2, "dc", 2) == 0 || memcmp(id + 2, "db", 2) == 0);
}

// A stream list of the header: the first video stream's number, length and
// super index.
bool read_stream_list(FileCheck* c, const Chunk& list, int number) {
    bool video = false;
    for (int64_t at = list.at + 12; at < list.end;) {
        Chunk chunk;
        if (!read_chunk(c, at, list.end, &chunk)) return false;
        if (is(chunk.id, "strh") && chunk.size >= 36) {
            uint8_t header[36];
            if (!read_at(c->file, chunk.at + 8, header, sizeof header)) return wrong(c, "its header cannot be read");
            video = is(reinterpret_cast<const char*>(header), "vids");
            if (video) {
                c->video[0] = static_cast<char>('0' + number / 10);
                c->video[1] = static_cast<char>('0' + number % 10);
                c->header_length = le32(header + 32);  // dwLength
            }
        }
        if (video && is(chunk.id, "indx") && chunk.size >= 24) {
            c->super_index_at = chunk.at + 8;
            c->super_index_end = chunk.end;
        }
        at = chunk.next;
    }
    return true;
}

bool read_header_list(FileCheck* c, const Chunk& list) {
    int streams = 0;
    for (int64_t at = list.at + 12; at < list.end;) {
        Chunk chunk;
        if (!read_chunk(c, at, list.end, &chunk)) return false;
        if (is(chunk.id, "LIST") && is(chunk.type, "strl")) {
            if (c->header_length < 0 && streams < 100 && !read_stream_list(c, chunk, streams)) return false;
            streams++;
        }
        at = chunk.next;
    }
    return true;
}

// Counts the video chunks of a movi list (and of the rec lists in it); a
// video chunk without a byte is a frame that was not written.
bool count_movi_chunks(FileCheck* c, const Chunk& list) {
    for (int64_t at = list.at + 12; at < list.end;) {
        Chunk chunk;
        if (!read_chunk(c, at, list.end, &chunk)) return false;
        if (is(chunk.id, "LIST") && is(chunk.type, "rec ")) {
            if (!count_movi_chunks(c, chunk)) return false;
        } else if (is_video_chunk(c, chunk.id)) {
            if (chunk.size == 0) return wrong(c, "frame %" PRId64 " is an empty chunk", c->chunks + 1);
            c->chunks++;
        }
        at = chunk.next;
    }
    return true;
}

// Walks one RIFF: the header list and idx1 of the first, the movi list of
// each.
bool walk_riff(FileCheck* c, const Chunk& riff, bool first) {
    bool movi = false;
    for (int64_t at = riff.at + 12; at < riff.end;) {
        Chunk chunk;
        if (!read_chunk(c, at, riff.end, &chunk)) return false;
        if (first && is(chunk.id, "LIST") && is(chunk.type, "hdrl") && !read_header_list(c, chunk)) return false;
        if (is(chunk.id, "LIST") && is(chunk.type, "movi")) {
            if (c->header_length < 0) return wrong(c, "it has no video stream before its frames");
            if (first) c->first_movi_at = chunk.at + 8;
            if (!count_movi_chunks(c, chunk)) return false;
            movi = true;
        }
        if (first && is(chunk.id, "idx1")) {
            c->idx1_at = chunk.at + 8;
            c->idx1_end = chunk.end;
        }
        at = chunk.next;
    }
    if (!movi) return wrong(c, "the RIFF at byte %" PRId64 " has no movi list", riff.at);
    if (first) c->first_riff_chunks = c->chunks;
    return true;
}

// Whether a video chunk of `size` bytes begins at `at`.
bool video_chunk_at(FileCheck* c, int64_t at, uint32_t size) {
    uint8_t head[8];
    return at >= 0 && at + 8 + int64_t{size} <= c->size && read_at(c->file, at, head, 8) &&
           is_video_chunk(c, reinterpret_cast<const char*>(head)) && le32(head + 4) == size;
}

// Follows the video entries of idx1 to their chunks, which it counts from
// the movi list's type (or, as some writers do, from the file's start);
// their number into `entries`.
bool follow_idx1(FileCheck* c, int64_t* entries) {
    uint8_t block[INDEX_BLOCK_ENTRIES * 16];
    int64_t base = -1;
    *entries = 0;
    for (int64_t at = c->idx1_at; at + 16 <= c->idx1_end;) {
        const int64_t n = (c->idx1_end - at) / 16 < INDEX_BLOCK_ENTRIES ? (c->idx1_end - at) / 16 : INDEX_BLOCK_ENTRIES;
        if (!read_at(c->file, at, block, static_cast<size_t>(n * 16))) return wrong(c, "its idx1 index cannot be read");
        for (int64_t i = 0; i < n; i++) {
            const uint8_t* entry = block + 16 * i;
            if (!is_video_chunk(c, reinterpret_cast<const char*>(entry))) continue;
            const int64_t offset = le32(entry + 8);
            const uint32_t size = le32(entry + 12);
            if (base < 0) base = video_chunk_at(c, c->first_movi_at + offset, size) ? c->first_movi_at : 0;
            if (!video_chunk_at(c, base + offset, size))
                return wrong(c, "the idx1 entry of frame %" PRId64 " points to no frame", *entries + 1);
            ++*entries;
        }
        at += n * 16;
    }
    return true;
}

// Follows the OpenDML super index to each standard index, and each of its
// entries to the frame it names; their number into `entries`.
bool follow_super_index(FileCheck* c, int64_t* entries) {
    uint8_t head[32];
    *entries = 0;
    if (!read_at(c->file, c->super_index_at, head, 24)) return wrong(c, "its super index cannot be read");
    const int64_t in_use = le32(head + 4);
    if (head[0] != 4 || head[3] != 0 || c->super_index_at + 24 + in_use * 16 > c->super_index_end)
        return wrong(c, "its super index is not one of standard indexes");
    for (int64_t s = 0; s < in_use; s++) {
        uint8_t super_entry[16];
        if (!read_at(c->file, c->super_index_at + 24 + 16 * s, super_entry, 16)) return wrong(c, "its super index cannot be read");
        const int64_t at = static_cast<int64_t>(le64(super_entry));
        Chunk index = {};
        if (at < 0 || !read_chunk(c, at, c->size, &index) || memcmp(index.id, "ix", 2) != 0 ||
            index.id[2] != c->video[0] || index.id[3] != c->video[1] || index.size < 24 || !read_at(c->file, at + 8, head, 24))
            return wrong(c, "its super index entry %" PRId64 " points to no standard index", s + 1);
        const int64_t count = le32(head + 4);
        const int64_t base = static_cast<int64_t>(le64(head + 12));
        if (head[0] != 2 || head[3] != 1 || at + 32 + count * 8 > index.end)
            return wrong(c, "its standard index at byte %" PRId64 " is not one of frames", at);
        uint8_t block[INDEX_BLOCK_ENTRIES * 8];
        for (int64_t done = 0; done < count;) {
            const int64_t n = count - done < INDEX_BLOCK_ENTRIES ? count - done : INDEX_BLOCK_ENTRIES;
            if (!read_at(c->file, at + 32 + done * 8, block, static_cast<size_t>(n * 8)))
                return wrong(c, "its standard index at byte %" PRId64 " cannot be read", at);
            for (int64_t i = 0; i < n; i++) {
                const uint32_t size = le32(block + 8 * i + 4) & 0x7FFFFFFFu;
                if (!video_chunk_at(c, base + le32(block + 8 * i) - 8, size))
                    return wrong(c, "the standard index entry of frame %" PRId64 " points to no frame", *entries + 1);
                ++*entries;
            }
            done += n;
        }
    }
    return true;
}

// Whether the file holds only zero bytes from `at` on.
bool zeros_from(FileCheck* c, int64_t at) {
    uint8_t block[4096];
    while (at < c->size) {
        const size_t n = c->size - at < 4096 ? static_cast<size_t>(c->size - at) : sizeof block;
        if (!read_at(c->file, at, block, n)) return false;
        for (size_t i = 0; i < n; i++)
            if (block[i] != 0) return false;
        at += static_cast<int64_t>(n);
    }
    return true;
}

}  // namespace

static bool file_whole(FileCheck* c) {
    FILE* file = c->file;
    if (c->size < 0) return wrong(c, "it cannot be read back");
    // The RIFFs one after another. After the last, zero bytes are no part of
    // the file where the library leaves a few there (Wine's); anything else
    // is: the head of a RIFF cut short, frames beyond a RIFF size that
    // wrapped, or the room claimed ahead of a file whose length was never
    // set back.
    int64_t riffs = 0;
    for (int64_t at = 0; at < c->size;) {
        uint8_t head[12];
        const size_t rest = c->size - at < 12 ? static_cast<size_t>(c->size - at) : 12;
        if (!read_at(file, at, head, rest)) return wrong(c, "it cannot be read back");
        const bool riff = rest == 12 && is(reinterpret_cast<const char*>(head), "RIFF") &&
                          is(reinterpret_cast<const char*>(head + 8), riffs == 0 ? "AVI " : "AVIX");
        if (!riff) {
            if (riffs == 0) return wrong(c, "it does not begin as an AVI");
            if (memcmp(head, "RIFF", rest < 4 ? rest : 4) == 0) return wrong(c, "it ends within a RIFF's head");
            if (!c->zeros_may_follow || !zeros_from(c, at))
                return wrong(c, "bytes follow its last RIFF, at byte %" PRId64, at);
            break;
        }
        Chunk chunk = {};
        if (!read_chunk(c, at, c->size, &chunk) || chunk.end + (chunk.size & 1) > c->size) {
            return wrong(c, chunk.size == 0xFFFFFFFFu ? "the size of the RIFF at byte %" PRId64 " was never settled"
                                                       : "the RIFF at byte %" PRId64 " runs past the end of the file",
                         at);
        }
        if (!walk_riff(c, chunk, riffs == 0)) return false;
        riffs++;
        at = chunk.next;
    }
    if (riffs == 0) return wrong(c, "it is empty");

    if (c->header_length != c->chunks)
        return wrong(c, "its header counts %" PRId64 " frames, but it holds %" PRId64, c->header_length, c->chunks);
    if (c->idx1_at == 0 && c->super_index_at == 0) return wrong(c, "it has no index");
    int64_t entries = 0;
    if (c->idx1_at != 0) {
        if (!follow_idx1(c, &entries)) return false;
        if (entries != c->first_riff_chunks)
            return wrong(c, "its idx1 index lists %" PRId64 " of the %" PRId64 " frames of its first RIFF", entries,
                         c->first_riff_chunks);
    }
    if (c->super_index_at != 0 && c->super_index_end - c->super_index_at >= 24) {
        if (!follow_super_index(c, &entries)) return false;
        if (entries != 0 && entries != c->chunks)
            return wrong(c, "its OpenDML index lists %" PRId64 " of its %" PRId64 " frames", entries, c->chunks);
        if (entries == 0 && c->chunks > c->first_riff_chunks)
            return wrong(c, "its frames past the first RIFF are in no index");
    } else if (c->chunks > c->first_riff_chunks) {
        return wrong(c, "its frames past the first RIFF are in no index");
    }
    return true;
}

CodecFileState read_codec_file(FILE* file, int64_t frames, bool zeros_may_follow, char* why, size_t why_size) {
    FileCheck check = {};
    check.file = file;
    check.zeros_may_follow = zeros_may_follow;
    check.size = stream_size(file);
    check.why = why;
    check.why_size = why_size;
    check.header_length = -1;
    if (!file_whole(&check)) return CODEC_FILE_BROKEN;
    if (frames < 0 || check.chunks == frames) return CODEC_FILE_WHOLE;
    wrong(&check, "holds %" PRId64 " of the %" PRId64 " frames written", check.chunks, frames);
    return CODEC_FILE_SHORT;
}
