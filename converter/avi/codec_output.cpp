// The codec output through the platform's AVI file library and
// video-compressor manager: vfw32 on Windows, the project's layer over
// FFmpeg's libraries elsewhere.
#include "codec_output.h"

#include <cstdlib>
#include <cstring>

// The platform's declarations of the library, whose header CMake names:
// vfw_windows.h, or codec_layer/vfw_linux.h on Linux.
#include MOVRA_AVI_LIBRARY_HEADER

#include "../file_access.h"
#include "../messages.h"
#include "../platform.h"
#include "codec_library.h"
#include "codec_file_check.h"

// Create, for writing.
static const UINT AVI_CREATE_MODE = OF_CREATE | OF_WRITE;

static DWORD code_of(const char* fourcc) {
    return mmioFOURCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
}

// The picture in the output's form: the BITMAPINFOHEADER and, for the
// 8-bit form, a colour table of the output's colours; the other forms, as
// the 32-bit one the picture is held in, have one empty colour-table entry
// after the header.
static void describe_form(CodecOutput* output) {
    const RecordingHeader& h = output->header;
    const bool indexed = output->form == CODEC_FORM_8;
    memset(output->form_format, 0, sizeof output->form_format);
    BITMAPINFOHEADER format;
    memset(&format, 0, sizeof format);
    format.biSize = 40;
    format.biWidth = h.width;
    format.biHeight = h.height;
    format.biPlanes = 1;
    format.biBitCount = static_cast<WORD>(codec_form_bits(output->form));
    format.biCompression = BI_RGB;
    format.biClrUsed = indexed ? static_cast<DWORD>(output->colours.count) : 0;
    memcpy(output->form_format, &format, sizeof format);
    output->form_format_size = 40 + 4 * (indexed ? output->colours.count : 1);
    for (int32_t i = 0; indexed && i < output->colours.count; i++) {
        uint8_t* entry = output->form_format + 40 + 4 * i;  // blue, green, red, 0
        const uint32_t colour = output->colours.colours[i];
        entry[0] = static_cast<uint8_t>(colour);
        entry[1] = static_cast<uint8_t>(colour >> 8);
        entry[2] = static_cast<uint8_t>(colour >> 16);
    }
    output->form_frame_bytes = codec_form_row_bytes(output->form, h.width) * h.height;
}

static bool form_taken(HIC compressor, CodecOutput* output) {
    describe_form(output);
    return ICCompressQuery(compressor, output->form_format, nullptr) == ICERR_OK;
}

// Whether the compressor takes the 8-bit form of the recording's pictures:
// first whether it takes 8-bit pictures of 256 colours at all, and only then,
// with the colours the run finds in the recording, the pictures themselves.
static TargetOpening indexed_form_taken(HIC compressor, CodecOutput* output, const ColourSearch& search) {
    PictureColours* colours = &output->colours;
    clear_picture_colours(colours);
    colours->count = MAX_PICTURE_COLOURS;
    for (int32_t i = 0; i < MAX_PICTURE_COLOURS; i++) colours->colours[i] = 0x010101u * static_cast<uint32_t>(i);
    if (!form_taken(compressor, output) || !search.find) return TARGET_CODEC_NO_FORM;
    clear_picture_colours(colours);
    const ColourSearchOutcome found = search.find(search.run, colours);
    if (found == COLOURS_STOPPED) return TARGET_STOPPED;
    if (found == COLOURS_TOO_MANY) return TARGET_CODEC_NO_FORM;
    // A recording of no frame shows no colour; its table still has one.
    if (colours->count == 0) colours->colours[colours->count++] = 0;
    return form_taken(compressor, output) ? TARGET_OPENED : TARGET_CODEC_NO_FORM;
}

// Sets the output's form: the first, in the order offered, that an
// installed compressor of the code takes. The code of uncompressed frames
// is the library's own and takes the 32-bit form.
static TargetOpening choose_form(CodecOutput* output, const char* fourcc, const ColourSearch& search) {
    if (const char* missing = missing_codec_library()) {
        print_text(stderr, "movra: %s\n", missing);
        return TARGET_CODEC_REFUSED;
    }
    output->form = CODEC_FORM_32;
    describe_form(output);
    const DWORD code = code_of(fourcc);
    if (code == comptypeDIB) return TARGET_OPENED;
    HIC compressor = ICOpen(ICTYPE_VIDEO, code, ICMODE_COMPRESS);
    if (!compressor) {
        print_text(stderr, "movra: no installed codec has the code %.4s (movra -h lists them)\n", fourcc);
        return TARGET_CODEC_REFUSED;
    }
    const int32_t offered = offered_codec_forms();
    // A compressor that refuses the only form offered has said why.
    TargetOpening chosen = offered > 1 ? TARGET_CODEC_NO_FORM : TARGET_CODEC_REFUSED;
    for (int32_t form = CODEC_FORM_32; form < offered && chosen != TARGET_OPENED; form++) {
        output->form = static_cast<CodecForm>(form);
        if (output->form == CODEC_FORM_8)
            chosen = indexed_form_taken(compressor, output, search);
        else if (form_taken(compressor, output))
            chosen = TARGET_OPENED;
        if (chosen == TARGET_STOPPED) break;
    }
    ICClose(compressor);
    return chosen;
}

// Gives up the streams, then the file, which finishes it, and ends library
// use; what is not held is left alone.
static void release_handles(CodecOutput* output) {
    if (output->audio_stream) AVIStreamRelease(output->audio_stream);
    output->audio_stream = nullptr;
    if (output->compressed_stream) AVIStreamRelease(output->compressed_stream);
    output->compressed_stream = nullptr;
    if (output->video_stream) AVIStreamRelease(output->video_stream);
    output->video_stream = nullptr;
    if (!output->avi_file) return;
    AVIFileRelease(output->avi_file);
    output->avi_file = nullptr;
    AVIFileExit();
}

static void create_video_stream(CodecOutput* output, const RecordingHeader& h, const char* fourcc) {
    AVISTREAMINFOA video;
    memset(&video, 0, sizeof video);
    video.fccType = streamtypeVIDEO;
    video.dwScale = 1;
    video.dwRate = static_cast<DWORD>(h.frame_rate);
    video.dwSuggestedBufferSize = static_cast<DWORD>(output->form_frame_bytes);
    video.rcFrame.left = 0;
    video.rcFrame.top = 0;
    video.rcFrame.right = h.width;
    video.rcFrame.bottom = h.height;
    if (AVIFileCreateStreamA(output->avi_file, &output->video_stream, &video) != 0) {
        output->video_stream = nullptr;
        return;
    }

    AVICOMPRESSOPTIONS options;
    memset(&options, 0, sizeof options);
    options.fccType = 0;
    options.fccHandler = code_of(fourcc);
    options.dwKeyFrameEvery = static_cast<DWORD>(h.frame_rate) * 10;  // at least every ten seconds
    options.dwQuality = 0;
    options.dwBytesPerSecond = 0;
    options.dwFlags = AVICOMPRESSF_KEYFRAMES;
    // A compressor that cannot begin with key frames that far apart fails
    // as it takes the format: the library has a compressor that compresses
    // frames as differences to the ones before also decompress each of
    // them, and Wine's MRLE cannot do both at once. It is set up again with
    // every frame a key frame.
    for (;;) {
        if (AVIMakeCompressedStream(&output->compressed_stream, output->video_stream, &options, nullptr) != 0) {
            output->compressed_stream = nullptr;
            return;
        }
        // Frames go only into a stream whose format was taken.
        const HRESULT set =
            AVIStreamSetFormat(output->compressed_stream, 0, output->form_format, output->form_format_size);
        if (set == AVIERR_OK) return;
        AVIStreamRelease(output->compressed_stream);
        output->compressed_stream = nullptr;
        if (set != AVIERR_COMPRESSOR || options.dwKeyFrameEvery == 1) return;
        options.dwKeyFrameEvery = 1;
    }
}

static void create_audio_stream(CodecOutput* output, const RecordingHeader& h) {
    const DWORD bytes_per_sample = static_cast<DWORD>(audio_frame_bytes(h));
    const DWORD samples_per_second = static_cast<DWORD>(h.audio_samples) * static_cast<DWORD>(h.frame_rate);
    AVISTREAMINFOA audio;
    memset(&audio, 0, sizeof audio);
    audio.fccType = streamtypeAUDIO;
    audio.dwScale = bytes_per_sample;
    audio.dwRate = bytes_per_sample * samples_per_second;
    audio.dwQuality = 0xFFFFFFFFu;  // the default quality
    audio.dwSampleSize = bytes_per_sample;
    if (AVIFileCreateStreamA(output->avi_file, &output->audio_stream, &audio) != 0) {
        output->audio_stream = nullptr;
        return;
    }

    WAVEFORMATEX format;
    memset(&format, 0, sizeof format);
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(audio_channels(h));
    format.nSamplesPerSec = samples_per_second;
    format.wBitsPerSample = static_cast<WORD>(audio_bits(h));
    format.nBlockAlign = static_cast<WORD>(format.wBitsPerSample / 8 * format.nChannels);
    format.nAvgBytesPerSec = format.nBlockAlign * samples_per_second;
    format.cbSize = 0;
    // A stream without its format is no stream: the sound is left out.
    if (AVIStreamSetFormat(output->audio_stream, 0, &format, 18) != 0) {
        AVIStreamRelease(output->audio_stream);
        output->audio_stream = nullptr;
    }
}

TargetOpening open_codec_target(CodecOutput* output, const char* name, const TargetSettings& settings,
                                const RecordingHeader& header, FILE* source) {
    const char* fourcc = settings.fourcc;
    output->header = header;
    output->target_name = name;
    output->video_position = 0;
    output->avi_file = nullptr;
    output->video_stream = nullptr;
    output->compressed_stream = nullptr;
    output->audio_stream = nullptr;
    output->form_frame = nullptr;

    // The library writes a regular file, and makes it anew: only a regular
    // file (or a new name) may be given to it.
    TargetKind kind;
    if (!target_may_be_replaced(name, source, &kind) || kind == TARGET_OTHER)
        return TARGET_REFUSED;

    AVIFileInit();
    const TargetOpening chosen = choose_form(output, fourcc, settings.colours);
    if (chosen != TARGET_OPENED) {
        AVIFileExit();
        return chosen;
    }
    // A form other than the one the picture is held in is made in one
    // buffer, its padding zero.
    if (output->form != CODEC_FORM_32) {
        output->form_frame = static_cast<uint8_t*>(calloc(static_cast<size_t>(output->form_frame_bytes), 1));
        if (!output->form_frame) {
            AVIFileExit();
            return TARGET_CODEC_NOT_SET_UP;
        }
    }
    if (AVIFileOpenA(&output->avi_file, name, AVI_CREATE_MODE, nullptr) != 0) {
        output->avi_file = nullptr;
        AVIFileExit();
        return TARGET_REFUSED;
    }
    create_video_stream(output, header, fourcc);
    if (!output->compressed_stream) {
        // No frame could be written: the file is given up before anything
        // is written to it, and a name that was new is gone again.
        release_handles(output);
        if (kind == TARGET_ABSENT) remove_file(name);
        return TARGET_CODEC_NOT_SET_UP;
    }
    if (header.audio_samples != 0) create_audio_stream(output, header);
    return TARGET_OPENED;
}

// What a frame can add to the file at most, with what finishing the file
// then writes: the picture as given (a compressor that cannot make it
// smaller stores it so), the sound, their chunk heads and index entries,
// the index of every frame before, and room for the heads and padding the
// library adds.
static int64_t frame_room(const CodecOutput* output) {
    const RecordingHeader& h = output->header;
    const int64_t picture = output->form_frame_bytes;
    const int64_t sound = int64_t{h.audio_samples} * audio_frame_bytes(h);
    const int64_t entries = 2 * (int64_t{output->video_position} + 1);
    return picture + sound + 2 * 8 + entries * 16 + (int64_t{64} << 10);
}

// Whether the frame and the file's end keep the file within the library's
// limit, by the file's length so far; said once where they do not. A length
// that cannot be had says nothing of the limit: the disk's room is asked
// next either way.
static bool within_library_limit(const CodecOutput* output) {
    if (AVI_LIBRARY_FILE_LIMIT == 0) return true;
    const int64_t length = file_length_by_name(output->target_name);
    if (length < 0 || length + frame_room(output) <= AVI_LIBRARY_FILE_LIMIT) return true;
    print_text(stderr,
               "movra: the system's AVI library cannot write a file of %d GiB: %s ends with the %d frames that fit "
               "(an uncompressed AVI, no code given, has no such limit)\n",
               static_cast<int>(AVI_LIBRARY_FILE_LIMIT >> 30), output->target_name, output->video_position);
    return false;
}

bool write_codec_frame(CodecOutput* output, const uint8_t* image, const uint8_t* audio) {
    // On a disk that cannot take the frame and the file's end, or past the
    // library's limit, it is not written: the file is finished with the
    // frames before it.
    if (!output->avi_file || !output->video_stream || !output->compressed_stream ||
        !within_library_limit(output) || !volume_has_room(output->target_name, frame_room(output))) {
        output->write_failed = true;
        return false;
    }
    const RecordingHeader& h = output->header;
    const uint8_t* frame = image;
    if (output->form_frame) {
        convert_picture(output->form, &output->colours, image, h.width, h.height, output->form_frame);
        frame = output->form_frame;
    }
    // The library takes the buffers as writable but only reads them.
    if (AVIStreamWrite(output->compressed_stream, output->video_position, 1, const_cast<uint8_t*>(frame),
                       output->form_frame_bytes, 0, nullptr, nullptr) != 0) {
        output->write_failed = true;
        return false;
    }
    output->video_position += 1;
    if (output->audio_stream) {
        // Sound goes on where the stream ends: the next sample frame where
        // lengths count sample frames, and still right where a library
        // counts them in chunks, as Wine's does.
        if (AVIStreamWrite(output->audio_stream, AVIStreamLength(output->audio_stream), h.audio_samples,
                           const_cast<uint8_t*>(audio), h.audio_samples * audio_frame_bytes(h), 0,
                           nullptr, nullptr) != 0) {
            output->write_failed = true;
            return false;
        }
    }
    return true;
}

// The finished file, read back as a reader reads it, must hold every frame
// handed over; after a frame was refused, the frames before it, as many
// as its header and its indexes say. A library that could not write its
// index, or the sizes it settles last, reports it nowhere else, and an
// encoder may fail on the frames it still holds at the end. A run refused
// its first frame may have left the file as it was.
static void check_finished_file(CodecOutput* output) {
    if (output->write_failed && output->video_position == 0) return;
    char why[160] = "it cannot be read back";
    FILE* file = open_file_for_reading(output->target_name);
    CodecFileState state = CODEC_FILE_BROKEN;
    if (file) {
        state = read_codec_file(file, output->write_failed ? -1 : output->video_position, AVI_LIBRARY_LEAVES_ZEROS,
                                why, sizeof why);
        fclose(file);
    }
    if (state == CODEC_FILE_WHOLE) return;
    if (state == CODEC_FILE_SHORT)
        print_text(stderr, "movra: %s %s\n", output->target_name, why);
    else
        print_text(stderr, "movra: %s is not a whole AVI: %s\n", output->target_name, why);
    output->write_failed = true;
}

void close_codec_target(CodecOutput* output) {
    const bool open = output->avi_file != nullptr;
    release_handles(output);
    free(output->form_frame);
    output->form_frame = nullptr;
    if (open) check_finished_file(output);
}

int32_t installed_codes(uint32_t* codes, int32_t capacity) {
    ICINFO info;
    memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    // Where the manager cannot tell the number (Wine's cannot), the list is
    // asked for index by index; either way it ends at the first index that
    // fails, so no stale code is taken.
    int32_t count = capacity;
    if (ICInfo(0, 0xFFFFFFFFu, &info) && static_cast<int32_t>(info.fccHandler) < capacity)
        count = static_cast<int32_t>(info.fccHandler);
    int32_t listed = 0;
    while (listed < count && ICInfo(0, static_cast<DWORD>(listed), &info)) codes[listed++] = info.fccHandler;
    // The library's own code of uncompressed frames, which a manager that
    // lists only compressors leaves out, comes first.
    if (MANAGER_LISTS_UNCOMPRESSED || capacity <= 0) return listed;
    for (int32_t i = 0; i < listed; i++)
        if (codes[i] == comptypeDIB) return listed;
    if (listed == capacity) listed--;
    memmove(codes + 1, codes, sizeof codes[0] * static_cast<size_t>(listed));
    codes[0] = comptypeDIB;
    return listed + 1;
}
