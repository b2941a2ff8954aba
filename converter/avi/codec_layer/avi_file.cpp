// The AVI file library over libavformat's AVI muxer.
//
// The muxer needs every stream before it writes the file's header, while a
// caller creates streams, declares their formats and only then writes. So
// the file keeps one description per stream and writes the header at the
// first write (or, when nothing was written, as the file is finished),
// with the streams whose format is known. The muxer interleaves the
// streams' chunks by time and writes the index when the file is finished.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include "codec_table.h"
#include "library_messages.h"
#include "operations.h"
#include "video_compressor.h"

namespace {

constexpr int MAX_FILE_STREAMS = 16;

// One stream of the file as the muxer will hold it.
struct FileStream {
    AVCodecParameters* parameters;  // null until the stream's format is known
    AVRational time_base;           // of the positions written to it
    AVStream* stream;               // once the header is written
};

enum StreamKind { STREAM_VIDEO, STREAM_AUDIO, STREAM_COMPRESSED };

}  // namespace

struct IAVIFile {
    ULONG references;  // the caller's, and one for each live stream
    AVFormatContext* muxer;
    FileStream streams[MAX_FILE_STREAMS];
    int stream_count;
    bool header_written;
    std::atomic<bool> failed;  // a write went wrong; nothing more is written
    // Compressed frames reach the muxer from their compressor's worker,
    // sound from the caller.
    std::mutex muxing;
};

struct IAVIStream {
    ULONG references;  // the caller's, and one for a compressing stream over it
    StreamKind kind;
    IAVIFile* file;
    int slot;  // in file->streams; a compressing stream fills its source's
    AVISTREAMINFOA info;
    IAVIStream* source;  // compressing stream: the video stream it fills
    bool compressed;     // video stream: a compressing stream fills it
    codec_layer::VideoCompressor compressor;
    AVPacket* packet;  // audio stream: carries each write to the muxer
    bool format_set;
    LONG length;  // in samples: the end of the furthest write
};

namespace codec_layer {

static int library_users;

void file_init(void) {
    if (library_users++ == 0) begin_library_messages();
}

void file_exit(void) {
    if (library_users == 0) return;
    if (--library_users == 0) end_library_messages();
}

HRESULT file_open(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, LPCLSID lpHandler) {
    *ppfile = nullptr;
    if (lpHandler || (uMode & (OF_CREATE | OF_WRITE)) != (OF_CREATE | OF_WRITE))
        return AVIERR_UNSUPPORTED;
    IAVIFile* file = new IAVIFile{};
    if (avformat_alloc_output_context2(&file->muxer, nullptr, "avi", nullptr) < 0) {
        delete file;
        return AVIERR_MEMORY;
    }
    // The name is a path, whatever colons or dashes it holds.
    const std::string url = std::string("file:") + szFile;
    if (avio_open(&file->muxer->pb, url.c_str(), AVIO_FLAG_WRITE) < 0) {
        avformat_free_context(file->muxer);
        delete file;
        return AVIERR_FILEOPEN;
    }
    file->references = 1;
    *ppfile = file;
    return AVIERR_OK;
}

HRESULT file_create_stream(PAVIFILE pfile, PAVISTREAM* ppavi, AVISTREAMINFOA* psi) {
    *ppavi = nullptr;
    if (!pfile || pfile->header_written || pfile->stream_count == MAX_FILE_STREAMS)
        return AVIERR_UNSUPPORTED;
    if (psi->fccType != streamtypeVIDEO && psi->fccType != streamtypeAUDIO)
        return AVIERR_UNSUPPORTED;
    if (psi->dwScale == 0 || psi->dwRate == 0) return AVIERR_BADPARAM;
    IAVIStream* stream = new IAVIStream{};
    stream->references = 1;
    stream->kind = psi->fccType == streamtypeVIDEO ? STREAM_VIDEO : STREAM_AUDIO;
    stream->file = pfile;
    stream->slot = pfile->stream_count++;
    stream->info = *psi;
    FileStream& slot = pfile->streams[stream->slot];
    slot.time_base = AVRational{static_cast<int>(psi->dwScale), static_cast<int>(psi->dwRate)};
    pfile->references++;
    *ppavi = stream;
    return AVIERR_OK;
}

HRESULT make_compressed_stream(PAVISTREAM* ppsCompressed, PAVISTREAM ppsSource,
                                AVICOMPRESSOPTIONS* lpOptions, CLSID* pclsidHandler) {
    *ppsCompressed = nullptr;
    if (pclsidHandler || !ppsSource || ppsSource->kind != STREAM_VIDEO || ppsSource->compressed ||
        ppsSource->file->header_written)
        return AVIERR_UNSUPPORTED;
    const CodecEntry* codec = find_available_codec(lpOptions->fccHandler);
    if (!codec) return AVIERR_NOCOMPRESSOR;

    // The picture's size and time base come from the source's description.
    const AVISTREAMINFOA& info = ppsSource->info;
    const int width = info.rcFrame.right - info.rcFrame.left;
    const int height = info.rcFrame.bottom - info.rcFrame.top;
    if (width <= 0 || height <= 0) return AVIERR_BADFORMAT;
    const int key_frame_every =
        (lpOptions->dwFlags & AVICOMPRESSF_KEYFRAMES) ? static_cast<int>(lpOptions->dwKeyFrameEvery) : 0;
    FileStream& slot = ppsSource->file->streams[ppsSource->slot];

    IAVIStream* stream = new IAVIStream{};
    if (!open_video_compressor(&stream->compressor, codec, width, height, slot.time_base,
                               key_frame_every)) {
        delete stream;
        return AVIERR_NOCOMPRESSOR;
    }
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    if (!parameters ||
        avcodec_parameters_from_context(parameters, stream->compressor.encoder) < 0) {
        avcodec_parameters_free(&parameters);
        close_video_compressor(&stream->compressor);
        delete stream;
        return AVIERR_MEMORY;
    }
    parameters->codec_tag = codec->file_tag;
    // An uncompressed DIB counts the fourth byte of each pixel too; the
    // muxer would otherwise cut every row to three bytes a pixel.
    if (codec->bottom_up)
        parameters->bits_per_coded_sample =
            av_get_padded_bits_per_pixel(av_pix_fmt_desc_get(codec->pixel_format));
    avcodec_parameters_free(&slot.parameters);
    slot.parameters = parameters;

    stream->references = 1;
    stream->kind = STREAM_COMPRESSED;
    stream->file = ppsSource->file;
    stream->slot = ppsSource->slot;
    stream->info = info;
    stream->source = ppsSource;
    ppsSource->compressed = true;
    ppsSource->references++;
    stream->file->references++;
    *ppsCompressed = stream;
    return AVIERR_OK;
}

static HRESULT set_audio_format(IAVIStream* stream, const WAVEFORMATEX& format) {
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels < 1 || format.nChannels > 8 ||
        (format.wBitsPerSample != 8 && format.wBitsPerSample != 16) || format.nSamplesPerSec == 0 ||
        format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8)
        return AVIERR_BADFORMAT;
    AVCodecParameters* p = avcodec_parameters_alloc();
    if (!p) return AVIERR_MEMORY;
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = format.wBitsPerSample == 16 ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_U8;
    p->sample_rate = static_cast<int>(format.nSamplesPerSec);
    av_channel_layout_default(&p->ch_layout, format.nChannels);
    p->bits_per_coded_sample = format.wBitsPerSample;
    p->block_align = format.nBlockAlign;
    p->bit_rate = static_cast<int64_t>(format.nBlockAlign) * format.nSamplesPerSec * 8;
    if (!stream->packet) stream->packet = av_packet_alloc();
    if (!stream->packet) {
        avcodec_parameters_free(&p);
        return AVIERR_MEMORY;
    }
    FileStream& slot = stream->file->streams[stream->slot];
    avcodec_parameters_free(&slot.parameters);
    slot.parameters = p;
    return AVIERR_OK;
}

HRESULT stream_set_format(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG cbFormat) {
    if (!pavi || lPos != 0 || pavi->file->header_written) return AVIERR_UNSUPPORTED;
    HRESULT result = AVIERR_UNSUPPORTED;
    if (pavi->kind == STREAM_COMPRESSED) {
        if (cbFormat < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return AVIERR_BADFORMAT;
        BITMAPINFOHEADER format;
        memcpy(&format, lpFormat, sizeof format);
        result = set_compressor_input(&pavi->compressor, format) ? AVIERR_OK : AVIERR_BADFORMAT;
    } else if (pavi->kind == STREAM_AUDIO) {
        // The 16-byte form without cbSize is as good.
        if (cbFormat < 16) return AVIERR_BADFORMAT;
        WAVEFORMATEX format{};
        memcpy(&format, lpFormat, cbFormat < 18 ? 16 : 18);
        result = set_audio_format(pavi, format);
    }
    pavi->format_set = result == AVIERR_OK;
    return result;
}

// Writes the header with the streams whose format is known, in the order
// they were created.
static bool write_header(IAVIFile* file) {
    std::lock_guard<std::mutex> guard(file->muxing);
    if (file->header_written) return true;
    if (file->failed) return false;
    AVFormatContext* muxer = file->muxer;
    for (int i = 0; i < file->stream_count; i++) {
        FileStream& slot = file->streams[i];
        if (!slot.parameters) continue;
        AVStream* stream = avformat_new_stream(muxer, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, slot.parameters) < 0) {
            file->failed = true;
            return false;
        }
        stream->time_base = slot.time_base;
        if (slot.parameters->codec_type == AVMEDIA_TYPE_VIDEO)
            stream->avg_frame_rate = stream->r_frame_rate = av_inv_q(slot.time_base);
        slot.stream = stream;
    }
    // With no stream to describe the file stays empty.
    if (muxer->nb_streams == 0) return false;
    // Uncompressed pictures go out as they come, bottom row first.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    int result = avformat_write_header(muxer, &options);
    av_dict_free(&options);
    if (result < 0) {
        show_library_messages();
        file->failed = true;
        return false;
    }
    file->header_written = true;
    return true;
}

static bool write_packet(IAVIFile* file, FileStream& slot, AVPacket* packet, AVRational time_base) {
    std::lock_guard<std::mutex> guard(file->muxing);
    if (file->failed) return false;
    av_packet_rescale_ts(packet, time_base, slot.stream->time_base);
    packet->stream_index = slot.stream->index;
    if (av_interleaved_write_frame(file->muxer, packet) < 0) {
        show_library_messages();
        file->failed = true;
        return false;
    }
    return true;
}

static bool write_compressed_packet(void* context, AVPacket* packet) {
    IAVIStream* stream = static_cast<IAVIStream*>(context);
    return write_packet(stream->file, stream->file->streams[stream->slot], packet,
                        stream->compressor.encoder->time_base);
}

HRESULT stream_write(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer,
                       LONG cbBuffer, DWORD dwFlags, LONG* plSampWritten, LONG* plBytesWritten) {
    (void)dwFlags;  // key frames are the compressor's choice
    if (plSampWritten) *plSampWritten = 0;
    if (plBytesWritten) *plBytesWritten = 0;
    if (!pavi || !pavi->format_set || pavi->kind == STREAM_VIDEO || lStart < 0 || lSamples < 0 ||
        cbBuffer < 0)
        return AVIERR_UNSUPPORTED;
    IAVIFile* file = pavi->file;
    FileStream& slot = file->streams[pavi->slot];
    if (!write_header(file) || !slot.stream) return AVIERR_FILEWRITE;

    if (pavi->kind == STREAM_COMPRESSED) {
        if (lSamples != 1) return AVIERR_BADPARAM;
        if (!compress_frame(&pavi->compressor, static_cast<const uint8_t*>(lpBuffer), cbBuffer,
                            lStart, write_compressed_packet, pavi))
            return AVIERR_FILEWRITE;
    } else {
        // PCM: the samples as they are, timed by their position.
        // The muxer copies data it does not own.
        AVPacket* packet = pavi->packet;
        packet->data = static_cast<uint8_t*>(lpBuffer);
        packet->size = cbBuffer;
        packet->pts = packet->dts = lStart;
        packet->duration = lSamples;
        packet->flags = AV_PKT_FLAG_KEY;
        bool written = write_packet(file, slot, packet, slot.time_base);
        av_packet_unref(packet);
        if (!written) return AVIERR_FILEWRITE;
    }
    if (lStart + lSamples > pavi->length) pavi->length = lStart + lSamples;
    if (plSampWritten) *plSampWritten = lSamples;
    if (plBytesWritten) *plBytesWritten = cbBuffer;
    return AVIERR_OK;
}

LONG stream_length(PAVISTREAM pavi) { return pavi ? pavi->length : 0; }

static void finish_file(IAVIFile* file) {
    // A file nothing was written to still gets its header, when it has a
    // stream to describe.
    if (!file->header_written && !file->failed) write_header(file);
    bool finished = !file->failed && (!file->header_written || av_write_trailer(file->muxer) == 0);
    finished = finished && file->muxer->pb->error == 0;
    finished = avio_closep(&file->muxer->pb) == 0 && finished;
    if (!finished) {
        av_log(file->muxer, AV_LOG_ERROR, "the file could not be written completely\n");
        show_library_messages();
    }
    avformat_free_context(file->muxer);
    for (int i = 0; i < file->stream_count; i++)
        avcodec_parameters_free(&file->streams[i].parameters);
    delete file;
}

ULONG file_release(PAVIFILE pfile) {
    if (!pfile) return 0;
    ULONG left = --pfile->references;
    if (left == 0) finish_file(pfile);
    return left;
}

ULONG stream_release(PAVISTREAM pavi) {
    if (!pavi) return 0;
    ULONG left = --pavi->references;
    if (left > 0) return left;
    if (pavi->kind == STREAM_COMPRESSED) {
        IAVIFile* file = pavi->file;
        // The frames the compressor still holds are part of the file: when
        // they cannot be had, the file is not finished as if whole.
        if (file->header_written && !file->failed &&
            !flush_video_compressor(&pavi->compressor, write_compressed_packet, pavi))
            file->failed = true;
        close_video_compressor(&pavi->compressor);
        pavi->source->compressed = false;
        stream_release(pavi->source);
    }
    av_packet_free(&pavi->packet);
    file_release(pavi->file);
    delete pavi;
    return 0;
}

}  // namespace codec_layer
