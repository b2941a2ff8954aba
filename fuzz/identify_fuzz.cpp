// Identification of one file by an arbitrary name and content.
//
// Input: a name length byte, that many name bytes (ending at a zero byte, as
// an argument would), then the content, of which the first 32,768 bytes are
// read.
//
// What must hold: every suffix test and the identification agree with a plain
// second reading of the rules; the result is one of the five values; the
// content is an exact-size copy, so no byte past the L read is looked at, and
// placing it in the launcher's file buffer after another file's bytes changes
// nothing.
#include <string>

#include "fuzz_input.h"
#include "identify.h"
#include "identify_reference.h"
#include "launcher_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const ExactBytes raw_name = in.take(in.byte());
    std::string name(reinterpret_cast<const char*>(raw_name.begin()), raw_name.size);
    name = name.substr(0, name.find('\0'));
    const ExactBytes content = in.take(READ_LIMIT);
    const int32_t length = static_cast<int32_t>(content.size);

    for (const char* suffix : reference::FIXED_SUFFIXES)
        FUZZ_CHECK(name_has_suffix(name.c_str(), suffix) == reference::has_suffix(name, suffix));
    for (const char* suffix : reference::CONTENT_SUFFIXES)
        FUZZ_CHECK(name_has_suffix(name.c_str(), suffix) == reference::has_suffix(name, suffix));

    const int32_t lines = count_hex_lines(content.begin(), length);
    FUZZ_CHECK(lines >= 0 && lines <= 17);
    FUZZ_CHECK(lines == reference::hex_lines(content.begin(), length));
    if (length < MIN_FILE_BYTES) return 0;  // never identified
    FUZZ_CHECK(identify_rom(content.begin(), length) == reference::rom(content.begin(), length));
    const EmulatorId result = identify_file(name.c_str(), content.begin(), length);
    FUZZ_CHECK(reference::is_emulator_id(result));
    FUZZ_CHECK(result == reference::identify(name, content.begin(), length));

    // In the file buffer, after what a longer file left there.
    static LauncherState state;
    uint8_t* file_buffer = state.file_buffer;
    static const char LEFT_OVER[] = "PLUS3DOS\xFD\xFD\xFD\x71\xFD\xFD\xFD\x77" "AB\x40";
    for (int32_t i = length; i < READ_LIMIT; i++) file_buffer[i] = LEFT_OVER[i % (sizeof LEFT_OVER - 1)];
    memcpy(file_buffer, content.begin(), content.size);
    FUZZ_CHECK(identify_file(name.c_str(), file_buffer, length) == result);
    return 0;
}
