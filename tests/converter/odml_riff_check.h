// Reads an uncompressed AVI back as nested RIFF chunks and checks an OpenDML
// file's structure: every size against the bytes it spans, the header, the
// super indexes, each RIFF's standard indexes and the first RIFF's idx1.
// Works on a file of any length through a reader, so the large files need
// not be held in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using ReadAt = std::function<bool(uint64_t at, void* out, size_t n)>;

ReadAt read_from_bytes(const std::vector<uint8_t>& bytes);
ReadAt read_from_file(FILE* file);

struct RiffChunk {
    uint64_t at;       // file offset of the chunk's id
    std::string id;
    uint32_t size;     // the size field
    std::string type;  // a list's type, else empty
    int depth;         // 0 for the file's top-level RIFFs
};

// Walks `length` bytes as nested chunks ('RIFF' and 'LIST' hold chunks,
// odd sizes are padded). False, with the reason, when a chunk runs past its
// parent or the children do not fill it exactly.
bool walk_riff(const ReadAt& read, uint64_t length, std::vector<RiffChunk>* chunks, std::string* why);

// What the recording says the file must hold.
struct OdmlExpect {
    uint32_t frames;       // F
    uint32_t samples;      // A, 0 without sound
    uint32_t video_bytes;  // P
    uint32_t audio_bytes;  // AB
    uint64_t riff_limit;   // largest RIFF, head included
    uint32_t riffs;        // 0: not checked
};

// Checks a complete OpenDML file with gtest assertions. Fills `video_chunks`
// with the file offset of each frame's "00db" data in frame order when
// given, so that callers can look at the pictures.
void check_odml_file(const ReadAt& read, uint64_t length, const OdmlExpect& expect,
                     std::vector<uint64_t>* video_chunks = nullptr);
