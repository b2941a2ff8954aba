// The choice over several arguments: files of any name, size and content,
// directories, and names that open nothing, in any order.
//
// Input: a byte whose low three bits give the arguments less one; then for
// each argument a kind byte (low two bits: 0 a name that does not exist, 1 a
// directory, 2 and 3 a file; bit 2: the file is 32,768 bytes longer), a name
// length byte and that many name bytes, and for a file a 16-bit length and
// that many content bytes (repeated to fill a longer file).
//
// What must hold: choose_emulator gives one of the five values, and exactly
// what the rules of combination give over a plain second reading of each
// file's first 32,768 bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "choose.h"
#include "fuzz_input.h"
#include "identify_reference.h"

namespace {

const std::string& scratch_directory() {
    static std::string dir;
    if (dir.empty()) {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/choose_fuzz.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        FUZZ_CHECK(mkdtemp(buffer.data()) != nullptr);
        dir = buffer.data();
    }
    return dir;
}

enum Kind { MISSING, DIRECTORY, FILE_ };

struct Argument {
    Kind kind;
    std::string path;
    std::vector<uint8_t> head;  // the first 32,768 bytes of a file
};

EmulatorId reference_choice(const std::vector<Argument>& arguments) {
    EmulatorId chosen = EMULATOR_NONE;
    for (const Argument& a : arguments) {
        // A directory, like a name that opens nothing, is never read.
        if (a.kind != FILE_) continue;
        int32_t length = static_cast<int32_t>(a.head.size());
        EmulatorId r = length < 16 ? EMULATOR_NONE : reference::identify(a.path, a.head.data(), length);
        if (r != EMULATOR_NONE)
            chosen = r;
        else if (chosen == EMULATOR_NONE)
            return EMULATOR_NONE;
    }
    return chosen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string& dir = scratch_directory();
    const int count = 1 + (in.byte() & 7);
    std::vector<Argument> arguments;
    for (int i = 0; i < count; i++) {
        const uint8_t kind = in.byte();
        Argument a;
        a.kind = (kind & 3) == 0 ? MISSING : (kind & 3) == 1 ? DIRECTORY : FILE_;
        ExactBytes name = in.take(in.byte() % 200);  // within a file name's 255 bytes
        a.path = dir + "/" + std::to_string(i) + "_";
        for (uint8_t c : name) a.path += (c == 0 || c == '/') ? '_' : static_cast<char>(c);
        if (a.kind == DIRECTORY) FUZZ_CHECK(mkdir(a.path.c_str(), 0700) == 0);
        if (a.kind == FILE_) {
            ExactBytes content = in.take(in.be16());
            size_t file_size = content.size + ((kind & 4) ? 32768u : 0u);
            std::vector<uint8_t> bytes(file_size);
            for (size_t j = 0; j < file_size; j++) bytes[j] = content.size ? content.begin()[j % content.size] : 0;
            FILE* f = fopen(a.path.c_str(), "wb");
            FUZZ_CHECK(f != nullptr);
            FUZZ_CHECK(fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
            fclose(f);
            bytes.resize(std::min<size_t>(bytes.size(), 32768));
            a.head = bytes;
        }
        arguments.push_back(a);
    }

    std::vector<const char*> argv;
    for (const Argument& a : arguments) argv.push_back(a.path.c_str());
    static LauncherState state;
    const EmulatorId chosen = choose_emulator(&state, count, argv.data());
    for (const Argument& a : arguments) {
        if (a.kind == DIRECTORY) rmdir(a.path.c_str());
        if (a.kind == FILE_) unlink(a.path.c_str());
    }
    FUZZ_CHECK(reference::is_emulator_id(chosen));
    FUZZ_CHECK(chosen == reference_choice(arguments));
    return 0;
}
