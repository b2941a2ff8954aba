// The plane decoders alone, without reading, threads or writing: every
// record of a recording held in memory, each frame's three planes decoded
// into a planes buffer and its sound lanes interleaved, by the conversion's
// decoders and, for the run-length code, by their reading element by
// element, in turns round after round. Prints, for each, the median time an
// element of the planes and the sound takes, with its spread (lowest and
// highest), and the median ratio of the two over single rounds. The
// bit-coded code has one reading: its decoders alone.
//
//   decoder_times recording.jvq [rounds] [records]     (9 rounds, 200 records)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/frame.h"
#include "recording.h"

namespace {

struct Loaded {
    RecordingHeader header;
    std::vector<std::vector<uint8_t>> payloads;
};

bool load(const char* path, int32_t most, Loaded* out) {
    RecordingSource source{};
    if (!open_recording(&source, &out->header, path)) return false;
    std::vector<uint8_t> payload(static_cast<size_t>(max_payload(out->header.version)));
    for (int32_t i = 0; i < most; i++) {
        const int32_t length = read_frame_record(&source, out->header, payload.data());
        if (length == 0) break;
        out->payloads.emplace_back(payload.begin(), payload.begin() + length);
    }
    close_recording(&source);
    return true;
}

// Seconds for one pass over every payload; the elements decoded in `elements`.
double one_pass(const Loaded& in, const StreamCode& code, uint8_t* planes, uint8_t* audio, int64_t* elements) {
    const RecordingHeader& h = in.header;
    const auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (const std::vector<uint8_t>& p : in.payloads) {
        const uint8_t* sound_start = nullptr;
        const uint8_t* end = p.data() + p.size();
        const PictureOutcome outcome = decode_planes(h, code, p.data(), end, planes, &sound_start);
        if (outcome == PICTURE_BROKEN) break;
        if (outcome == PICTURE_CHANGED) n += 3 * int64_t{plane_pixels(h)};
        if (h.audio_samples > 0 && decode_sound(h, code, sound_start, end, audio))
            n += int64_t{audio_frame_bytes(h)} * h.audio_samples;
    }
    *elements = n;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t k = v.size();
    return k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: decoder_times recording.jvq [rounds] [records]\n");
        return 2;
    }
    const int rounds = argc > 2 ? atoi(argv[2]) : 9;
    Loaded in;
    if (!load(argv[1], argc > 3 ? atoi(argv[3]) : 200, &in) || in.payloads.empty() || rounds < 1) {
        fprintf(stderr, "decoder_times: cannot read %s\n", argv[1]);
        return 1;
    }
    const RecordingHeader& h = in.header;
    const size_t plane_bytes = 3 * static_cast<size_t>(plane_pixels(h)) + PLANE_ROOM;
    std::vector<uint8_t> planes[2] = {std::vector<uint8_t>(plane_bytes), std::vector<uint8_t>(plane_bytes)};
    std::vector<uint8_t> audio[2] = {std::vector<uint8_t>(AUDIO_BUFFER_SIZE), std::vector<uint8_t>(AUDIO_BUFFER_SIZE)};
    const StreamCode codes[2] = {stream_code_for(h.version), stream_code_by_element_for(h.version)};
    const int readings = h.version == 1 ? 2 : 1;
    std::vector<double> ns[2], ratio;
    int64_t elements[2] = {0, 0};
    for (int pass = -1; pass < rounds; pass++) {  // the first warms the caches
        double seconds[2];
        for (int k = 0; k < readings; k++)
            seconds[k] = one_pass(in, codes[k], planes[k].data(), audio[k].data(), &elements[k]);
        if (pass < 0) continue;
        for (int k = 0; k < readings; k++)
            ns[k].push_back(1e9 * seconds[k] / static_cast<double>(std::max<int64_t>(elements[k], 1)));
        if (readings == 2) ratio.push_back(seconds[0] / seconds[1]);
    }
    if (readings == 1) {
        printf("v%d, %zu records, %lld elements a pass: decoders %.3f ns an element (%.3f-%.3f)\n", h.version,
               in.payloads.size(), static_cast<long long>(elements[0]), median(ns[0]),
               *std::min_element(ns[0].begin(), ns[0].end()), *std::max_element(ns[0].begin(), ns[0].end()));
        return 0;
    }
    // Both readings end on the same last frame.
    const size_t used = 3 * static_cast<size_t>(plane_pixels(h));
    if (elements[0] != elements[1] || memcmp(planes[0].data(), planes[1].data(), used) != 0) {
        fprintf(stderr, "decoder_times: the two readings differ\n");
        return 1;
    }
    printf("v%d, %zu records, %lld elements a pass: decoders %.3f ns an element (%.3f-%.3f), element by element "
           "%.3f (%.3f-%.3f), ratio %.3f (%.3f-%.3f)\n",
           h.version, in.payloads.size(), static_cast<long long>(elements[0]), median(ns[0]),
           *std::min_element(ns[0].begin(), ns[0].end()), *std::max_element(ns[0].begin(), ns[0].end()),
           median(ns[1]), *std::min_element(ns[1].begin(), ns[1].end()),
           *std::max_element(ns[1].begin(), ns[1].end()), median(ratio),
           *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
    return 0;
}
