/*
 * Copies files into test layouts and takes a converter's `-h` output apart, one function reading
 * the codes after the marker line and another keeping the text before it, so both must look for
 * the same marker.
 */
#include "install_helpers.h"

#include <filesystem>
#include <sstream>

#include <time.h>

#include "process.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

void copy_file_to(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string stand_in_layer(const std::string& kind) {
    return std::string(STAND_IN_LAYERS_DIR) + "/stand_in_layer_" + kind + "/" + LAYER_NAME;
}

std::vector<std::string> listed_codes(const std::string& movra, const std::string& scratch,
                                      std::string* usage) {
    ProcessResult r = run_program({movra, "-h"}, scratch);
    // Set before the search, so the caller gets the text even when no codes are listed.
    if (usage) *usage = r.out;
    std::vector<std::string> codes;
    const std::string marker = "\n- fourcc codes: ";
    size_t at = r.out.find(marker);
    if (at == std::string::npos) return codes;
    // Codes are four characters, one space apart, ten to a line; a code may
    // itself end in a space ("DIB ").
    std::string list = r.out.substr(at + marker.size());
    // Steps by width, since splitting at blanks would lose a code's own space: in "DIB  FFV1" the
    // code is 0-3, the separator 4, the next code starts at 5.
    for (size_t i = 0; i + 4 <= list.size();) {
        codes.push_back(list.substr(i, 4));
        i += 4;
        if (i < list.size() && list[i] == ' ') {
            i += 1;
        } else if (list.compare(i, 3, "\n\t\t") == 0) {
            i += 3;
        } else {
            break;
        }
    }
    return codes;
}

std::string usage_without_codes(const std::string& usage) {
    // The marker begins with the newline that ends the preceding line, so the cut drops it and it
    // is put back.
    size_t at = usage.find("\n- fourcc codes: ");
    return at == std::string::npos ? usage : usage.substr(0, at) + "\n";
}
