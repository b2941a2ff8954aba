// The sample scene and tone of test recordings, in integer arithmetic so
// that every platform makes the same bytes.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "jvq_writer.h"

namespace jvq {
namespace {

// Colour bars, blue-green-red: white, yellow, cyan, green, magenta, red, blue, black.
const uint8_t BARS[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                            {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};

// Back and forth over 0..span.
int bounce(int t, int span) {
    // A box or sprite as wide as the picture leaves a span of 0, which would divide by zero below;
    // it stays at 0 instead.
    if (span <= 0) return 0;
    // For t from 0 up, a round trip takes 2 * span steps: with span 10, t = 13 gives m = 13 and a
    // result of 20 - 13 = 7.
    int m = t % (2 * span);
    return m <= span ? m : 2 * span - m;
}

// Keeps the low 8 bits of each value, so callers must bring colours into 0..255 themselves unless
// wrapping is wanted.
void put(uint8_t* px, int b, int g, int r) {
    px[0] = static_cast<uint8_t>(b);
    px[1] = static_cast<uint8_t>(g);
    px[2] = static_cast<uint8_t>(r);
}

// One period of a sine over 65,536 phase steps, as two parabolas, scaled to
// +-amplitude.
int sine(uint32_t phase, int amplitude) {
    int32_t t = static_cast<int32_t>(phase & 0x7FFF);
    // The product peaks at t = 16384 with 2^28, which fits 32 bits and gives 32768, so the shift
    // by 15 below yields exactly the amplitude there. Bit 15 of the phase selects the negative
    // half.
    int32_t half = (t * (32768 - t)) >> 13;  // 0..32768
    int32_t v = static_cast<int32_t>((static_cast<int64_t>(half) * amplitude) >> 15);
    return (phase & 0x8000) ? -v : v;
}

}  // namespace

// The picture depends only on its size and the frame index, so frames can be made in any order.
// Rows are packed without padding, and the box is painted last, over the background.
void make_test_picture(int width, int height, int frame_index, std::vector<uint8_t>& bgr) {
    if (width <= 0 || height <= 0) {
        bgr.clear();
        return;
    }
    const size_t w = static_cast<size_t>(width);
    bgr.resize(w * static_cast<size_t>(height) * 3);
    // For height 480 the bars fill rows 0-319 and the band rows 360-399; gradients take the rest.
    // The minimum of 1 keeps the shade's divisor above zero when height is 1.
    const int bars_end = std::max(1, height * 2 / 3);
    const int band_begin = height * 3 / 4;
    const int band_end = band_begin + std::max(1, height / 12);

    // Still background: shaded bars above, gradients below.
    for (int y = 0; y < height; y++) {
        uint8_t* row = bgr.data() + static_cast<size_t>(y) * w * 3;
        if (y < bars_end) {
            // Falls from 255 in the top row to 160 in the last bar row at height 480 (319 * 96 /
            // 320 = 95).
            const int shade = 255 - y * 96 / bars_end;
            for (int x = 0; x < width; x++) {
                // As x is below w, the index stays within 0..7; at width 640 each bar is 80 pixels
                // wide.
                const uint8_t* bar = BARS[static_cast<size_t>(x) * 8 / w];
                put(row + 3 * x, bar[0] * shade / 255, bar[1] * shade / 255, bar[2] * shade / 255);
            }
        } else if (y >= band_begin && y < band_end) {
            // A band scrolling left, so every frame changes all of it.
            for (int x = 0; x < width; x++) {
                // Pixel x shows what pixel x + 3 showed one frame earlier. Stripes are 8 pixels
                // wide and swap places every two rows.
                const int u = x + 3 * frame_index;
                const bool stripe = ((u >> 3) + (y >> 1)) & 1;
                put(row + 3 * x, stripe ? 240 : (u * 5) & 255, stripe ? 32 : 128, (u * 3) & 255);
            }
        } else {
            const int gy = height > 1 ? y * 255 / (height - 1) : 0;
            for (int x = 0; x < width; x++) {
                // A picture one pixel wide has no range to spread the gradient over and would
                // divide by zero.
                const int gx = width > 1 ? x * 255 / (width - 1) : 0;
                put(row + 3 * x, gx, gy, (x ^ y) & 255);
            }
        }
    }

    // A bouncing box with a checked inside and a white rim.
    const int box_w = std::max(2, width / 6), box_h = std::max(2, height / 6);
    // The span keeps the whole box inside the picture. Below two pixels the box is larger than the
    // picture, and the loop limits clip it.
    const int x0 = bounce(5 * frame_index, width - box_w);
    const int y0 = bounce(3 * frame_index, height - box_h);
    const int tint = (frame_index * 7) & 255;
    for (int y = y0; y < std::min(height, y0 + box_h); y++) {
        uint8_t* row = bgr.data() + static_cast<size_t>(y) * w * 3;
        for (int x = x0; x < std::min(width, x0 + box_w); x++) {
            const bool rim = y == y0 || x == x0 || y == y0 + box_h - 1 || x == x0 + box_w - 1;
            // Squares of 4 by 4 pixels are counted from the box's corner, so the check travels
            // with the box.
            const bool check = (((x - x0) >> 2) ^ ((y - y0) >> 2)) & 1;
            if (rim)
                put(row + 3 * x, 255, 255, 255);
            else
                put(row + 3 * x, check ? tint : 16, check ? 64 : 255 - tint, 200);
        }
    }
}

namespace {

// A screen of tiles and text-like marks that does not change.
void still_screen(int width, int height, std::vector<uint8_t>& bgr) {
    const size_t w = static_cast<size_t>(width);
    bgr.resize(w * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; y++) {
        uint8_t* row = bgr.data() + static_cast<size_t>(y) * w * 3;
        for (int x = 0; x < width; x++) {
            // Tiles are 16 pixels square. Adding 7 per tile row is one less modulo 8, so each
            // colour moves one tile right on the next row down.
            const int tile = ((x >> 4) + (y >> 4) * 7) % 8;
            const uint8_t* c = BARS[tile];
            // A dash over columns 4-11 of a tile's row 8, or a diagonal line repeating every 32
            // pixels.
            const bool mark = ((x & 15) > 3 && (x & 15) < 12 && (y & 15) == 8) || (((x ^ y) & 31) == 0);
            const int shade = mark ? 255 : 96;
            put(row + 3 * x, c[0] * shade / 255, c[1] * shade / 255, c[2] * shade / 255);
        }
    }
}

// A pattern of detail at every scale, the whole of it offset by (dx, dy).
void scrolled_pattern(int width, int height, int dx, int dy, std::vector<uint8_t>& bgr) {
    const size_t w = static_cast<size_t>(width);
    bgr.resize(w * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; y++) {
        uint8_t* row = bgr.data() + static_cast<size_t>(y) * w * 3;
        // Colours come from the shifted coordinates alone, so between frames the old pixels
        // reappear exactly at their new place and only the uncovered edges are new.
        const int v = y + dy;
        for (int x = 0; x < width; x++) {
            const int u = x + dx;
            // One cell of 8 pixels in four is brick, shifted by 16 pixels in alternate courses,
            // and the first row of each course is solid.
            const bool brick = (((u >> 3) + ((v >> 3) & 1) * 2) & 3) == 0 || (v & 7) == 0;
            put(row + 3 * x, brick ? 40 : (u * 2) & 255, brick ? 40 : (v * 3) & 255, brick ? 160 : ((u ^ v) * 5) & 255);
        }
    }
}

}  // namespace

// Names must match exactly, including case; on failure *scene is left untouched.
bool scene_named(const std::string& name, Scene* scene) {
    static const struct {
        const char* name;
        Scene scene;
    } NAMES[] = {{"moving", Scene::MOVING}, {"still", Scene::STILL}, {"scroll", Scene::SCROLL},
                 {"noise", Scene::NOISE}};
    for (const auto& n : NAMES) {
        if (name != n.name) continue;
        *scene = n.scene;
        return true;
    }
    return false;
}

void make_scene_picture(Scene scene, int width, int height, int frame_index, std::vector<uint8_t>& bgr) {
    if (width <= 0 || height <= 0) {
        bgr.clear();
        return;
    }
    const size_t w = static_cast<size_t>(width);
    switch (scene) {
    case Scene::MOVING:
        make_test_picture(width, height, frame_index, bgr);
        return;
    case Scene::SCROLL:
        // Three pixels to the left and one up every frame.
        scrolled_pattern(width, height, 3 * frame_index, frame_index, bgr);
        return;
    case Scene::NOISE: {
        bgr.resize(w * static_cast<size_t>(height) * 3);
        // The generator restarts for each frame, so a frame needs no earlier one. The odd
        // multiplier gives different indices different seeds, and the constant gives frame 0 a
        // start other than zero, at which xorshift would stay.
        uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(frame_index) * 0x85EBCA6Bu;
        for (uint8_t& b : bgr) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            b = static_cast<uint8_t>(state >> 24);
        }
        return;
    }
    case Scene::STILL: {
        still_screen(width, height, bgr);
        // Four sprites of a sixteenth of the smaller side, each on its own path.
        const int size = std::max(1, std::min(width, height) / 16);
        for (int k = 0; k < 4; k++) {
            // Sprite k has its own speed and starting offset. At 640 by 480 the size is 30 and the
            // span 610, so sprite 3 reaches 630 at frame 30 and is folded back to 590. Where
            // sprites overlap, the later one covers the earlier.
            const int x0 = bounce((2 + k) * frame_index + k * width / 4, width - size);
            const int y0 = bounce((1 + k) * frame_index + k * height / 5, height - size);
            for (int y = y0; y < std::min(height, y0 + size); y++) {
                uint8_t* row = bgr.data() + static_cast<size_t>(y) * w * 3;
                for (int x = x0; x < std::min(width, x0 + size); x++) {
                    const bool edge = x == x0 || y == y0 || x == x0 + size - 1 || y == y0 + size - 1;
                    put(row + 3 * x, edge ? 0 : 64 * k, edge ? 0 : 255 - 48 * k, edge ? 0 : 255);
                }
            }
        }
        return;
    }
    }
}

void make_test_tone(const RecordingParams& p, int frame_index, std::vector<uint8_t>& pcm) {
    const size_t samples = p.audio_samples > 0 ? static_cast<size_t>(p.audio_samples) : 0;
    const bool wide = p.audio_format & 1, stereo = p.audio_format & 2;
    // The loop writes through a bare pointer, so this size must cover samples times channels times
    // one or two bytes.
    pcm.resize(audio_bytes_per_frame(p));
    // Samples per second: 800 samples a frame at 60 frames give 48000. It is zero when there is no
    // audio, and the division below must then be skipped.
    const uint64_t rate = static_cast<uint64_t>(samples) * static_cast<uint64_t>(std::max(1, p.frame_rate));
    if (rate == 0) return;
    // Counting samples from the start of the recording lets the wave run on across frame borders
    // without a jump.
    const uint64_t first = static_cast<uint64_t>(std::max(0, frame_index)) * samples;
    uint8_t* out = pcm.data();
    for (size_t i = 0; i < samples; i++) {
        const uint64_t n = first + i;
        for (int channel = 0; channel < (stereo ? 2 : 1); channel++) {
            const uint64_t hz = channel ? 660 : 440;
            // Multiplying before dividing keeps rounding errors from adding up. At rate 48000 and
            // 440 Hz, sample 1 has phase 600.
            const uint32_t phase = static_cast<uint32_t>((n * hz * 65536 / rate) & 0xFFFF);
            if (wide) {
                // Written low byte first in two's complement, so -2 becomes FE FF; stereo samples
                // alternate between channels.
                const int v = sine(phase, 12000);
                *out++ = static_cast<uint8_t>(v & 0xFF);
                *out++ = static_cast<uint8_t>((v >> 8) & 0xFF);
            } else {
                *out++ = static_cast<uint8_t>(128 + sine(phase, 80));  // 8-bit PCM is unsigned
            }
        }
    }
}

// The palette of `colours` colours: cells of the smallest grid of k levels
// a channel that has as many, taken evenly in order (red slowest, blue
// fastest) from the first cell, black, to the last, white.
std::vector<uint32_t> reduced_palette(int colours) {
    colours = std::max(1, std::min(colours, MAX_REDUCED_COLOURS));
    // For 10 colours k becomes 3, giving 27 cells with levels 0, 127 and 255.
    int k = 1;
    while (k * k * k < colours) k++;
    const int cells = k * k * k;
    const auto level = [k](int j) { return k == 1 ? 0 : j * 255 / (k - 1); };
    std::vector<uint32_t> palette;
    for (int i = 0; i < colours; i++) {
        // With 10 colours of 27 cells this picks 0, 2, 5, 8 and so on to 26. There are at least as
        // many cells as colours, so no cell is picked twice.
        const int cell = colours == 1 ? 0 : i * (cells - 1) / (colours - 1);
        const int r = level(cell / (k * k)), g = level(cell / k % k), b = level(cell % k);
        palette.push_back(static_cast<uint32_t>(b | g << 8 | r << 16));
    }
    return palette;
}

namespace {

// The palette must not be empty. Distance is the sum of squared channel differences, and on a tie
// the earlier entry wins.
uint32_t nearest_colour(const std::vector<uint32_t>& palette, uint32_t colour) {
    uint32_t best = palette[0];
    int best_distance = -1;
    for (uint32_t c : palette) {
        int distance = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = static_cast<int>(c >> shift & 255) - static_cast<int>(colour >> shift & 255);
            distance += d * d;
        }
        if (best_distance < 0 || distance < best_distance) {
            best = c;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace

void reduce_colours(std::vector<uint8_t>& bgr, int colours) {
    const std::vector<uint32_t> palette = reduced_palette(colours);
    // Remembers the answer for each colour met, so the palette is searched once per distinct
    // colour. It holds for this palette only and lives for one call.
    std::unordered_map<uint32_t, uint32_t> nearest;
    // Adding to i rather than subtracting from the size keeps an empty buffer from wrapping
    // around; leftover bytes short of a pixel stay unchanged.
    for (size_t i = 0; i + 2 < bgr.size(); i += 3) {
        const uint32_t colour = bgr[i] | bgr[i + 1] << 8 | static_cast<uint32_t>(bgr[i + 2]) << 16;
        auto found = nearest.find(colour);
        if (found == nearest.end()) found = nearest.emplace(colour, nearest_colour(palette, colour)).first;
        put(bgr.data() + i, found->second & 255, found->second >> 8 & 255, found->second >> 16 & 255);
    }
}

}  // namespace jvq
