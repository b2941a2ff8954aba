// A scratch directory per test, removed afterwards, and small file helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_bytes(const std::string& path);
std::string read_text(const std::string& path);
// The fields of a text in which each field ends with a zero byte.
std::vector<std::string> split_nul(const std::string& text);
// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
// A sparse file of `length` bytes whose only bytes are `mark`, ending at
// each of `mark_ends`: an old target larger than what a run writes, whose
// bytes show wherever they were left.
bool write_marked_sparse_file(const std::string& path, long length, const std::string& mark,
                              const std::vector<long>& mark_ends);
