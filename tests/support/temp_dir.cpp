/*
 * Makes a uniquely named scratch directory that lasts as long as its object, and writes, reads and
 * splits test files. The writers return false on failure; the readers give empty content for a
 * file that cannot be opened.
 */
#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/movra-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) abort();
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // With an error code a failed removal does not throw, which would end the program from a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that it runs even after a short write; it also flushes, so a late
    // write error shows here.
    return fclose(f) == 0 && ok;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\0') {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // Bytes after the last zero are dropped: "a\0\0b" gives "a" and an empty field.
    return fields;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool write_marked_sparse_file(const std::string& path, long length, const std::string& mark,
                              const std::vector<long>& mark_ends) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool written = true;
    for (const long end : mark_ends)
        written = written && fseek(file, end - static_cast<long>(mark.size()), SEEK_SET) == 0 &&
                  fwrite(mark.data(), 1, mark.size(), file) == mark.size();
    // The length, where no mark ends it.
    written = written && fseek(file, 0, SEEK_END) == 0 && ftell(file) <= length;
    // One zero at length - 1 sets the size: with length 100 and the last mark ending at 60, byte
    // 99 is written and 60 to 98 read as zeros.
    if (written && ftell(file) < length) written = fseek(file, length - 1, SEEK_SET) == 0 && fputc(0, file) == 0;
    return fclose(file) == 0 && written;
}
