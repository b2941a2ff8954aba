// The room the codec layer claims for a finished file, held to what
// libavformat's AVI muxer writes: files of one, two and three RIFFs muxed
// as the layer muxes them (a video and a sound stream, packets handed over
// interleaved, a seekable stream that the header waits in) into a stream
// that counts the bytes and keeps none. The pictures' bytes are one buffer
// that every packet refers to, so 2.5 GiB cost no copy and no disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "muxer_room.h"

namespace {

// A seekable stream that only counts, the RIFFs too: each head "RIFF" in
// what the muxer writes (the pictures' bytes are zeros).
struct CountingFile {
    int64_t position = 0;
    int64_t furthest = 0;
    int64_t riffs = 0;
    uint8_t tail[3] = {};  // the last three bytes written
};

int count_bytes(void* opaque, uint8_t* bytes, int size) {
    CountingFile* f = static_cast<CountingFile*>(opaque);
    const size_t n = static_cast<size_t>(size);
    // A head that begins in the last three bytes before, then those within.
    uint8_t seam[6];
    const size_t front = std::min<size_t>(n, 3);
    memcpy(seam, f->tail, 3);
    memcpy(seam + 3, bytes, front);
    for (size_t i = 0; i < 3 && i + 4 <= 3 + front; i++) f->riffs += memcmp(seam + i, "RIFF", 4) == 0;
    for (const uint8_t* at = bytes; (at = static_cast<const uint8_t*>(memmem(at, n - (at - bytes), "RIFF", 4))); at++)
        f->riffs++;
    // The last three bytes of what was written so far.
    uint8_t last[6];
    memcpy(last, f->tail, 3);
    memcpy(last + 3, bytes + n - front, front);
    memcpy(f->tail, last + front, 3);
    f->position += size;
    f->furthest = std::max(f->furthest, f->position);
    return size;
}

int64_t seek_bytes(void* opaque, int64_t offset, int whence) {
    CountingFile* f = static_cast<CountingFile*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: f->position = offset; break;
    case SEEK_CUR: f->position += offset; break;
    case SEEK_END: f->position = f->furthest + offset; break;
    case AVSEEK_SIZE: return f->furthest;
    default: return AVERROR(EINVAL);
    }
    return f->position;
}

struct Muxed {
    int64_t length;     // what the muxer wrote
    int64_t riffs;      // the RIFFs it wrote
    int64_t expected_riffs;  // the RIFFs the layer reckons with
    int64_t predicted;  // what the layer claims for it
    int64_t chunks;
};

// Muxes `frames` pictures of `picture` bytes, each with its sound, and
// finishes the file.
Muxed mux(int frames, int picture) {
    CountingFile file;
    AVFormatContext* muxer = nullptr;
    EXPECT_GE(avformat_alloc_output_context2(&muxer, nullptr, "avi", nullptr), 0);
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(1 << 16));
    muxer->pb = avio_alloc_context(buffer, 1 << 16, 1, &file, nullptr, count_bytes, seek_bytes);
    muxer->pb->seekable = AVIO_SEEKABLE_NORMAL;
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    muxer->flush_packets = 0;

    AVStream* video = avformat_new_stream(muxer, nullptr);
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_FFV1;
    video->codecpar->codec_tag = MKTAG('F', 'F', 'V', '1');
    video->codecpar->width = 1024;
    video->codecpar->height = 512;
    video->time_base = AVRational{1, 50};
    video->avg_frame_rate = video->r_frame_rate = AVRational{50, 1};
    AVStream* sound = avformat_new_stream(muxer, nullptr);
    sound->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    sound->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    sound->codecpar->sample_rate = 44100;
    av_channel_layout_default(&sound->codecpar->ch_layout, 2);
    sound->codecpar->bits_per_coded_sample = 16;
    sound->codecpar->block_align = 4;
    sound->codecpar->bit_rate = 44100 * 4 * 8;
    sound->time_base = AVRational{1, 44100};
    EXPECT_GE(avformat_write_header(muxer, nullptr), 0);
    const int64_t header = avio_tell(muxer->pb);

    AVBufferRef* pictures = av_buffer_allocz(static_cast<size_t>(picture));
    AVBufferRef* samples = av_buffer_allocz(882 * 4);
    AVPacket* packet = av_packet_alloc();
    int64_t chunk_bytes = 0, chunks = 0;
    for (int i = 0; i < frames; i++) {
        for (AVStream* stream : {video, sound}) {
            const bool is_video = stream == video;
            packet->buf = av_buffer_ref(is_video ? pictures : samples);
            packet->data = packet->buf->data;
            packet->size = is_video ? picture : 882 * 4;
            packet->stream_index = stream->index;
            packet->pts = packet->dts = is_video ? i : int64_t{i} * 882;
            packet->duration = is_video ? 1 : 882;
            packet->flags = AV_PKT_FLAG_KEY;
            chunk_bytes += 8 + packet->size + (packet->size & 1);
            chunks++;
            EXPECT_GE(av_interleaved_write_frame(muxer, packet), 0);
        }
    }
    EXPECT_EQ(av_write_trailer(muxer), 0);
    av_packet_free(&packet);
    av_buffer_unref(&pictures);
    av_buffer_unref(&samples);
    av_freep(&muxer->pb->buffer);
    avio_context_free(&muxer->pb);
    avformat_free_context(muxer);
    return {file.furthest, file.riffs, 1 + chunk_bytes / codec_layer::MUXER_RIFF_SIZE,
            codec_layer::muxer_finished_length(header, chunk_bytes, chunks, 2), chunks};
}

// The claim covers the finished file, in one RIFF and past one and two
// RIFF boundaries, and by no more than the idx1 entries that the RIFFs
// after the first do without (and the standard indexes that a file of one
// RIFF does without): a muxer that started its RIFFs sooner, or wrote more
// index a chunk or a RIFF, would write past the claim. Measured here: 1,048
// bytes unused of 503,542,122 claimed, 2,032 of 1,594,528,478, 5,880 of
// 2,601,592,814.
TEST(MuxerRoom, TheClaimCoversWhatTheMuxerWrites) {
    const int picture = (8 << 20) + 1;  // odd: each chunk has its pad byte
    for (int frames : {60, 190, 310}) {
        SCOPED_TRACE(std::to_string(frames) + " frames of 8 MiB");
        const Muxed m = mux(frames, picture);
        EXPECT_EQ(m.riffs, m.expected_riffs);
        EXPECT_GE(m.predicted, m.length);
        const int64_t first_riff_chunks = 2 * ((codec_layer::MUXER_RIFF_SIZE - 16384) / (picture + 8 + 882 * 4 + 8));
        const int64_t later_chunks = std::max<int64_t>(0, m.chunks - first_riff_chunks);
        // What the claim holds beyond the file: those idx1 entries (and in
        // a file of one RIFF its standard indexes), give or take a few
        // bytes of where the muxer ends the first RIFF and of padding.
        const int64_t unused = 16 * later_chunks + (later_chunks == 0 ? 8 * m.chunks : 0);
        EXPECT_GE(m.predicted - m.length, unused) << m.length << " bytes written";
        EXPECT_LE(m.predicted - m.length, unused + (later_chunks == 0 ? 96 : 32)) << m.length << " bytes written";
    }
}

}  // namespace
