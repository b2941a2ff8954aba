// A Windows version resource (VS_VERSIONINFO) read from its bytes as
// wrestool extracts them: the fixed file information and the string tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct VersionResource {
    bool valid = false;
    uint32_t file_version[2] = {0, 0};     // most, then least significant half
    uint32_t product_version[2] = {0, 0};
    uint32_t file_os = 0;
    uint32_t file_type = 0;
    // "040904B0/FileVersion" -> "20261220"
    std::map<std::string, std::string> strings;
    // language << 16 | code page, from VarFileInfo/Translation
    std::vector<uint32_t> translations;
};

VersionResource parse_version_resource(const std::vector<uint8_t>& bytes);
