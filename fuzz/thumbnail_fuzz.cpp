// The thumbnailer over an arbitrary file: its choice of frame, its
// reduction and its PNG, against a second reading of the same file.
//
// The input is the recording; its last two bytes also choose the size of
// the thumbnail (1 to 1024). What must hold: a frame is chosen exactly when
// the reader opens the file and the header counts a frame, and every record
// up to the frame a third of the way in (or to where the work is bounded)
// is whole and decodes; the frame is the first from a third on that shows
// something, else the last decoded, never beyond the bounds; the picture is
// the one the records give, decoded again here from exact-size copies by
// way of each element into a picture of exactly the header's size; the
// thumbnail fits the size in the picture's proportions, is no larger than
// the picture, and each of its pixels lies within the colours of the
// picture's pixels it covers; the PNG written decodes (libpng) to exactly
// the thumbnail's pixels.
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "decode/frame.h"
#include "fuzz_input.h"
#include "png_file.h"
#include "thumbnail.h"

namespace {

// A memory file, opened by name like any other.
const char* memory_file(int* fd, char (&path)[64], const char* name) {
    if (*fd < 0) {
        *fd = memfd_create(name, 0);
        FUZZ_CHECK(*fd >= 0);
        snprintf(path, sizeof path, "/proc/self/fd/%d", *fd);
    }
    return path;
}

struct Reference {
    bool opened = false;
    RecordingHeader header{};
    bool damaged = false;
    int32_t frame = -1;
    std::vector<uint8_t> picture;  // 4-byte pixels, bottom line first
};

// The records read again, each payload decoded from an exact-size copy by
// the code's decoders by way of each element, and the frame chosen by the
// rule the thumbnailer states.
Reference read_again(const char* path) {
    Reference r;
    RecordingSource source{};
    RecordingHeader& h = r.header;
    r.opened = open_recording(&source, &h, path);
    if (!r.opened || h.frame_count <= 0) {
        if (r.opened) close_recording(&source);
        return r;
    }
    ExactBytes image(4 * static_cast<size_t>(h.width) * h.height);
    start_opaque_picture(image.begin(), h.width * h.height);
    const Picture picture = {image.begin(), PICTURE_PIXELS, h.width, h.height, nullptr};
    const StreamCode code = stream_code_by_element_for(h.version);
    std::vector<uint8_t> payload(static_cast<size_t>(max_payload(h.version)));
    ExactBytes audio(static_cast<size_t>(audio_frame_bytes(h)) * h.audio_samples);
    int64_t bytes = 0;
    for (int32_t frame = 0; frame < h.frame_count; frame++) {
        const int32_t length = read_frame_record(&source, h, payload.data());
        if (length == 0) {
            r.damaged = true;
            break;
        }
        const ExactBytes exact(payload.data(), static_cast<size_t>(length));
        const uint8_t* sound_start = nullptr;
        const PictureOutcome outcome = decode_picture(h, code, exact.begin(), exact.end(), picture, &sound_start);
        if (outcome == PICTURE_BROKEN ||
            (h.audio_samples != 0 && !decode_sound(h, code, sound_start, exact.end(), audio.begin()))) {
            r.damaged = true;
            break;
        }
        r.frame = frame;
        bytes += length;
        if (frame + 1 >= THUMBNAIL_MAX_FRAMES || bytes >= THUMBNAIL_MAX_PAYLOAD_BYTES) break;
        if (frame < h.frame_count / 3) continue;
        // Shows something: enough pixels differ from the top left one.
        const int64_t pixels = int64_t{h.width} * h.height;
        const uint8_t* corner = image.begin() + 4 * (pixels - h.width);
        int64_t differing = 0;
        for (int64_t i = 0; i < pixels; i++)
            differing += memcmp(image.begin() + 4 * i, corner, 3) != 0;
        if (differing > pixels / SHOWN_PIXELS_FRACTION) break;
    }
    close_recording(&source);
    r.picture.assign(image.begin(), image.end());
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int source_fd = -1, png_fd = -1;
    static char source_name[64], png_name[64];
    const char* source = memory_file(&source_fd, source_name, "recording");
    FUZZ_CHECK(ftruncate(source_fd, 0) == 0);
    FUZZ_CHECK(pwrite(source_fd, data, size, 0) == static_cast<ssize_t>(size));
    const int32_t thumbnail_side = size >= 2 ? 1 + ((data[size - 2] << 8 | data[size - 1]) & 1023) : 128;

    const Reference r = read_again(source);
    ThumbnailFrame frame;
    const ThumbnailOutcome outcome = choose_thumbnail_frame(source, &frame);
    if (!r.opened) {
        FUZZ_CHECK(outcome == THUMBNAIL_NOT_A_RECORDING);
        return 0;
    }
    if (r.header.frame_count <= 0) {
        FUZZ_CHECK(outcome == THUMBNAIL_NO_FRAME);
        return 0;
    }
    if (r.damaged) {
        FUZZ_CHECK(outcome == THUMBNAIL_DAMAGED);
        return 0;
    }
    FUZZ_CHECK(outcome == THUMBNAIL_CHOSEN);
    const RecordingHeader& h = frame.header;
    FUZZ_CHECK(frame.frame == r.frame);
    FUZZ_CHECK(frame.frames_decoded == r.frame + 1);
    FUZZ_CHECK(frame.frames_decoded <= THUMBNAIL_MAX_FRAMES);
    FUZZ_CHECK(same_bytes(frame.image, r.picture.data(), r.picture.size()));

    int32_t width, height;
    thumbnail_size(h.width, h.height, thumbnail_side, &width, &height);
    FUZZ_CHECK(width >= 1 && height >= 1 && width <= h.width && height <= h.height);
    FUZZ_CHECK(std::max(width, height) <= std::max(thumbnail_side, 1));
    FUZZ_CHECK(std::max(width, height) == std::min(std::max(h.width, h.height), thumbnail_side));
    // The proportions, within the rounding of the shorter side.
    const int64_t longer = std::max(h.width, h.height);
    const int64_t shorter_exact2 = 2 * int64_t{std::min(h.width, h.height)} * std::max(width, height);
    const int64_t shorter = std::min(width, height);
    FUZZ_CHECK(shorter == 1 || std::llabs(2 * shorter * longer - shorter_exact2) <= longer);

    ExactBytes rgb(3 * static_cast<size_t>(width) * height);
    scale_picture_to_rgb(frame.image, h.width, h.height, rgb.begin(), width, height);
    // Each thumbnail pixel within the colours of the pixels it covers.
    for (int32_t y = 0; y < height; y++) {
        const int32_t top = static_cast<int32_t>(int64_t{y} * h.height / height);
        const int32_t bottom = static_cast<int32_t>((int64_t{y + 1} * h.height - 1) / height);
        for (int32_t x = 0; x < width; x++) {
            const int32_t left = static_cast<int32_t>(int64_t{x} * h.width / width);
            const int32_t right = static_cast<int32_t>((int64_t{x + 1} * h.width - 1) / width);
            for (int c = 0; c < 3; c++) {
                int low = 255, high = 0;
                for (int32_t row = top; row <= bottom; row++)
                    for (int32_t column = left; column <= right; column++) {
                        const int v = frame.image[4 * (static_cast<size_t>(h.height - 1 - row) * h.width + column) + 2 - c];
                        low = std::min(low, v);
                        high = std::max(high, v);
                    }
                const int got = rgb.begin()[3 * (static_cast<size_t>(y) * width + x) + c];
                FUZZ_CHECK(got >= low && got <= high);
            }
        }
    }
    release_thumbnail_frame(&frame);

    const char* png = memory_file(&png_fd, png_name, "thumbnail");
    FUZZ_CHECK(write_png_file(png, rgb.begin(), width, height, source) == PNG_WRITTEN);
    struct stat st;
    FUZZ_CHECK(fstat(png_fd, &st) == 0 && st.st_size > 0);
    std::vector<uint8_t> encoded(static_cast<size_t>(st.st_size));
    FUZZ_CHECK(pread(png_fd, encoded.data(), encoded.size(), 0) == st.st_size);
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    FUZZ_CHECK(png_image_begin_read_from_memory(&image, encoded.data(), encoded.size()));
    FUZZ_CHECK(image.width == static_cast<png_uint_32>(width) && image.height == static_cast<png_uint_32>(height));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
    FUZZ_CHECK(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
    FUZZ_CHECK(decoded.size() == rgb.size && same_bytes(decoded.data(), rgb.begin(), rgb.size));
    return 0;
}
