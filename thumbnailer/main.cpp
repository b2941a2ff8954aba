// movra-thumbnailer: the thumbnail of a JVQ recording, as the freedesktop
// thumbnail services call a thumbnailer (its .thumbnailer file):
//   movra-thumbnailer -s SIZE INPUT OUTPUT
// writes OUTPUT, a PNG no larger than SIZE on either side, of a frame about
// a third of the way into the recording INPUT. Status 0 when the PNG is
// written, 1 when not (OUTPUT is then not made; one that was there is left
// as it was where the PNG was never begun, or emptied where its write
// failed, and one that is a recording is left alone), 2 for a wrong command.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "png_file.h"
#include "thumbnail.h"

static const char USAGE[] = "usage: movra-thumbnailer -s SIZE INPUT OUTPUT\n";

static bool read_size(const char* text, int32_t* size) {
    int64_t value = 0;
    if (*text == '\0') return false;
    for (const char* c = text; *c; c++) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        if (value > 65535) return false;
    }
    *size = static_cast<int32_t>(value);
    return value >= 1;
}

static int fail(const char* what, const char* path) {
    fprintf(stderr, "movra-thumbnailer: %s: %s\n", path, what);
    return 1;
}

int main(int argc, char** argv) {
    int32_t size = 0;
    if (argc != 5 || strcmp(argv[1], "-s") != 0 || !read_size(argv[2], &size)) {
        fputs(USAGE, stderr);
        return 2;
    }
    const char* input = argv[3];
    const char* output = argv[4];
    install_png_interrupt_cleanup();

    ThumbnailFrame frame;
    switch (choose_thumbnail_frame(input, &frame)) {
    case THUMBNAIL_CHOSEN: break;
    case THUMBNAIL_NOT_A_RECORDING: return fail("not a recording that can be read", input);
    case THUMBNAIL_NO_FRAME: return fail("the recording has no frame", input);
    case THUMBNAIL_DAMAGED: return fail("the recording is damaged", input);
    case THUMBNAIL_NO_MEMORY: return fail("not enough memory", input);
    }
    const RecordingHeader& h = frame.header;
    int32_t width, height;
    thumbnail_size(h.width, h.height, size, &width, &height);
    uint8_t* rgb = static_cast<uint8_t*>(malloc(3 * static_cast<size_t>(width) * height));
    if (!rgb) {
        release_thumbnail_frame(&frame);
        return fail("not enough memory", input);
    }
    scale_picture_to_rgb(frame.image, h.width, h.height, rgb, width, height);
    release_thumbnail_frame(&frame);
    const PngOutcome written = write_png_file(output, rgb, width, height, input);
    free(rgb);
    if (written == PNG_NOT_ENCODED) return fail("the PNG could not be encoded", output);
    if (written == PNG_NOT_WRITTEN) return fail("the PNG could not be written", output);
    if (written == PNG_IS_THE_INPUT) return fail("the output is the recording itself", output);
    if (written == PNG_OVER_A_RECORDING) return fail("the output is a recording", output);
    return 0;
}
