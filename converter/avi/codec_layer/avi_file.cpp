// The AVI file library over libavformat's AVI muxer.
//
// The muxer needs every stream before it writes the file's header, while a
// caller creates streams, declares their formats and only then writes. So
// the file keeps one description per stream and writes the header at the
// first write (or, when nothing was written, as the file is finished),
// with the streams whose format is known. The muxer interleaves the
// streams' chunks by time and writes the index when the file is finished.
//
// The file on disk is touched only from the header on: a file whose streams
// never got a format is left as it was. Room for the indexes and heads that
// finishing the file writes is claimed ahead of every chunk, so that a full
// disk or a file-size limit refuses the chunk, not the index: the file is
// then finished for the chunks it holds.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/fifo.h>
#include <libavutil/pixdesc.h>
}

#include "codec_table.h"
#include "library_messages.h"
#include "muxer_room.h"
#include "operations.h"
#include "target_file.h"
#include "video_compressor.h"

namespace {

constexpr int MAX_FILE_STREAMS = 16;

// One stream of the file as the muxer will hold it.
struct FileStream {
    AVCodecParameters* parameters;  // null until the stream's format is known
    AVRational time_base;           // of the positions written to it
    AVStream* stream;               // once the header is written
    int64_t next_position;          // after the last chunk written, in time_base
};

enum StreamKind { STREAM_VIDEO, STREAM_AUDIO, STREAM_COMPRESSED };

// What handing packets to the muxer adds to the file: their chunks' bytes,
// and the number of chunks, whose indexes the finished file holds.
struct FileGrowth {
    int64_t bytes;
    int64_t chunks;
};

}  // namespace

struct IAVIFile {
    ULONG references;  // the caller's, and one for each live stream
    AVFormatContext* muxer;
    codec_layer::TargetFile target;
    FileStream streams[MAX_FILE_STREAMS];
    int stream_count;
    bool header_written;
    std::atomic<bool> failed;  // a write went wrong; nothing more is written
    // What the file comes to once finished, with every chunk handed to the
    // muxer: the header, the chunks, and their indexes and heads. Room for
    // it is claimed before a chunk is handed over; a chunk that finds none
    // is refused, and so is every later one (`full`), as is every frame
    // after one that was lost.
    int64_t header_bytes;
    int64_t chunk_bytes;
    int64_t chunks;
    bool full;
    // Sound waits until the video of its time has gone to the muxer, so
    // that a file finished before the end of its video (on a full disk, or
    // when the compressor fails) holds no sound beyond it.
    int video_slot;         // the stream sound waits for, -1 for none
    int64_t video_end;      // the end of the video handed to the muxer, in its time base
    AVFifo* waiting_sound;  // AVPacket*, oldest first
    FileGrowth sound_chunk;  // the last packet of sound's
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
    IAVIFile* file = new (std::nothrow) IAVIFile{};
    if (!file) return AVIERR_MEMORY;
    if (!open_target_file(&file->target, szFile)) {
        delete file;
        return AVIERR_FILEOPEN;
    }
    if (avformat_alloc_output_context2(&file->muxer, nullptr, "avi", nullptr) < 0 ||
        !(file->muxer->pb = target_file_stream(&file->target))) {
        if (file->muxer) free_target_file_stream(&file->muxer->pb);
        avformat_free_context(file->muxer);
        close_target_file(&file->target);
        delete file;
        return AVIERR_MEMORY;
    }
    file->muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The muxer's bytes reach the file as its buffer fills, not after each
    // packet and the header: the header stays in the buffer until the file
    // has room for it.
    file->muxer->flush_packets = 0;
    file->video_slot = -1;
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
    IAVIStream* stream = new (std::nothrow) IAVIStream{};
    if (!stream) return AVIERR_MEMORY;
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

    IAVIStream* stream = new (std::nothrow) IAVIStream{};
    if (!stream) return AVIERR_MEMORY;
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
    // muxer would otherwise cut every row to three bytes a pixel. It is
    // described to the muxer as the 32-bit form an AVI names, which it
    // otherwise warns of as unreadable.
    if (codec->bottom_up) {
        parameters->bits_per_coded_sample =
            av_get_padded_bits_per_pixel(av_pix_fmt_desc_get(codec->pixel_format));
        if (parameters->format == AV_PIX_FMT_BGR0) parameters->format = AV_PIX_FMT_BGRA;
    }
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

static int64_t finished_length(const IAVIFile* file, FileGrowth more);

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
        if (slot.parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            stream->avg_frame_rate = stream->r_frame_rate = av_inv_q(slot.time_base);
            if (file->video_slot < 0) file->video_slot = i;
        }
        slot.stream = stream;
    }
    if (file->video_slot >= 0 &&
        !(file->waiting_sound = av_fifo_alloc2(16, sizeof(AVPacket*), AV_FIFO_FLAG_AUTO_GROW))) {
        file->failed = true;
        return false;
    }
    // With no stream to describe the file stays as it was.
    if (muxer->nb_streams == 0) return false;
    // Uncompressed pictures go out as they come, bottom row first. The
    // header goes into the stream's buffer, far larger than it; the file
    // is emptied only once the room for the header and the file's end is
    // had, and a file that has not even that room is left as it was.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    int result = avformat_write_header(muxer, &options);
    av_dict_free(&options);
    if (result < 0) {
        show_library_messages();
        file->failed = true;
        return false;
    }
    file->header_bytes = avio_tell(muxer->pb);
    if (!claim_room(&file->target, finished_length(file, {0, 0}))) {
        av_log(muxer, AV_LOG_ERROR, "no room for the file's header: the file is left as it was\n");
        show_library_messages();
        file->failed = true;
        return false;
    }
    if (!begin_target_file(&file->target) || !claim_room(&file->target, finished_length(file, {0, 0}))) {
        file->failed = true;
        return false;
    }
    file->header_written = true;
    return true;
}

// A packet's chunk: its head, its bytes and their padding.
static FileGrowth growth_of(const AVPacket* packet) { return {8 + packet->size + (packet->size & 1), 1}; }

// The file's length once finished, were `more` handed to the muxer.
static int64_t finished_length(const IAVIFile* file, FileGrowth more) {
    return muxer_finished_length(file->header_bytes, file->chunk_bytes + more.bytes, file->chunks + more.chunks,
                                 file->stream_count);
}

// Claims room for `growth`, and for `ahead` beyond it that is on its way,
// and counts `growth` as handed over; false, and nothing more is taken,
// when the file has no more room.
static bool claim_growth(IAVIFile* file, FileGrowth growth, FileGrowth ahead) {
    if (file->full) return false;
    if (!claim_room(&file->target, finished_length(file, {growth.bytes + ahead.bytes, growth.chunks + ahead.chunks}))) {
        av_log(file->muxer, AV_LOG_ERROR, "no room for more in the file: it is finished as it stands\n");
        show_library_messages();
        file->full = true;
        return false;
    }
    file->chunk_bytes += growth.bytes;
    file->chunks += growth.chunks;
    return true;
}

// Hands a packet, timed in its stream's time base and its room claimed, to
// the muxer; the muxing lock is held.
static bool mux_packet(IAVIFile* file, FileStream& slot, AVPacket* packet) {
    if (file->failed) return false;
    if (packet->dts != AV_NOPTS_VALUE) slot.next_position = packet->dts + (packet->duration > 0 ? packet->duration : 1);
    if (av_interleaved_write_frame(file->muxer, packet) < 0) {
        show_library_messages();
        file->failed = true;
        return false;
    }
    return true;
}

static FileStream* slot_of(IAVIFile* file, int stream_index) {
    for (int i = 0; i < file->stream_count; i++)
        if (file->streams[i].stream && file->streams[i].stream->index == stream_index) return &file->streams[i];
    return nullptr;
}

// Whether a waiting packet of sound begins before `video_end`.
static bool sound_due(IAVIFile* file, const AVPacket* packet, int64_t video_end) {
    return av_compare_ts(packet->pts, slot_of(file, packet->stream_index)->stream->time_base, video_end,
                         file->streams[file->video_slot].stream->time_base) < 0;
}

// The growth of the sound that the video up to `video_end` lets go.
static FileGrowth due_sound_growth(IAVIFile* file, int64_t video_end) {
    FileGrowth growth = {0, 0};
    AVPacket* packet;
    for (size_t i = 0; av_fifo_peek(file->waiting_sound, &packet, 1, i) >= 0 && sound_due(file, packet, video_end); i++) {
        const FileGrowth one = growth_of(packet);
        growth = {growth.bytes + one.bytes, growth.chunks + one.chunks};
    }
    return growth;
}

// Hands over the sound that begins before the end of the video handed over,
// its room claimed already or (`claimed` false) claimed here.
static void release_due_sound(IAVIFile* file, bool claimed) {
    AVPacket* packet;
    while (av_fifo_peek(file->waiting_sound, &packet, 1, 0) >= 0 && sound_due(file, packet, file->video_end)) {
        av_fifo_drain2(file->waiting_sound, 1);
        FileStream* slot = slot_of(file, packet->stream_index);
        if (claimed || claim_growth(file, growth_of(packet), {0, 0})) mux_packet(file, *slot, packet);
        av_packet_free(&packet);
    }
}

// Drops the sound still waiting: no video of its time came.
static void drop_waiting_sound(IAVIFile* file) {
    AVPacket* packet;
    while (file->waiting_sound && av_fifo_read(file->waiting_sound, &packet, 1) >= 0) av_packet_free(&packet);
    av_fifo_freep2(&file->waiting_sound);
}

static bool write_packet(IAVIFile* file, FileStream& slot, AVPacket* packet, AVRational time_base) {
    std::lock_guard<std::mutex> guard(file->muxing);
    if (file->failed) return false;
    av_packet_rescale_ts(packet, time_base, slot.stream->time_base);
    packet->stream_index = slot.stream->index;
    const FileGrowth growth = growth_of(packet);
    if (file->video_slot < 0) return claim_growth(file, growth, {0, 0}) && mux_packet(file, slot, packet);

    if (&slot != &file->streams[file->video_slot]) {
        // The waiting packet holds a copy of data it does not own.
        AVPacket* waiting = av_packet_clone(packet);
        if (!waiting || av_fifo_write(file->waiting_sound, &waiting, 1) < 0) {
            av_packet_free(&waiting);
            return false;
        }
        file->sound_chunk = growth;
        release_due_sound(file, false);
        return true;
    }
    // A frame the encoder lost (where a thread of its had no memory for
    // it), or one it gave without a byte, would be an empty chunk, a frame
    // that is not there: the file ends before it.
    if ((packet->dts != AV_NOPTS_VALUE && packet->dts > slot.next_position) || packet->size == 0) {
        if (!file->full)
            av_log(file->muxer, AV_LOG_ERROR, "frame %lld was lost: the file ends before it\n",
                   static_cast<long long>(slot.next_position));
        show_library_messages();
        file->full = true;
        return false;
    }
    // The video's room is claimed with that of the sound it lets go, and
    // of the sound of its own time still on its way, so that a file that
    // fills up holds as much sound as video.
    const int64_t end = packet->pts + (packet->duration > 0 ? packet->duration : 1);
    const FileGrowth sound = due_sound_growth(file, end);
    if (!claim_growth(file, {growth.bytes + sound.bytes, growth.chunks + sound.chunks}, file->sound_chunk) ||
        !mux_packet(file, slot, packet))
        return false;
    if (end > file->video_end) file->video_end = end;
    release_due_sound(file, true);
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
    // stream to describe; without one it stays as it was.
    if (!file->header_written && !file->failed) write_header(file);
    drop_waiting_sound(file);
    bool finished = !file->failed;
    // Once the header is out, the trailer settles the sizes and writes the
    // index of the chunks that went in, also after one was refused (the
    // muxer had no memory for it, say): the file is finished for them.
    if (file->header_written) {
        finished = av_write_trailer(file->muxer) == 0 && finished;
        avio_flush(file->muxer->pb);
        finished = finished && file->muxer->pb->error == 0;
    }
    const bool touched = file->target.begun;
    finished = close_target_file(&file->target) && finished;
    if (!finished && touched) {
        av_log(file->muxer, AV_LOG_ERROR, "the file could not be written completely\n");
        show_library_messages();
    }
    free_target_file_stream(&file->muxer->pb);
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
        // The frames the compressor still holds go into the file. Where it
        // fails on them, or the file has no room for them, the file is
        // finished without them: its header counts the frames it holds.
        if (file->header_written && !file->failed)
            flush_video_compressor(&pavi->compressor, write_compressed_packet, pavi);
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
