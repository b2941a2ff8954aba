// The settings of a code of the codec layer's table as ffmpeg's output
// options, for a picture of a size and a rate: the encoder, its pixel format
// and range, the table's options, the key frame distance the codec output
// asks for (ten seconds), and the file's tag. The codec benchmark gives them
// to ffmpeg, so that both encode the same way.
//   codec_settings CODE WIDTH HEIGHT RATE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "codec_table.h"
#include "vfw_linux.h"

using namespace codec_layer;

int main(int argc, char** argv) {
    if (argc != 5 || strlen(argv[1]) != 4) {
        fprintf(stderr, "usage: codec_settings CODE WIDTH HEIGHT RATE\n");
        return 1;
    }
    const uint32_t code = mmioFOURCC(argv[1][0], argv[1][1], argv[1][2], argv[1][3]);
    const CodecEntry* codec = find_available_codec(code);
    if (!codec) {
        fprintf(stderr, "codec_settings: no available code %s\n", argv[1]);
        return 1;
    }
    const int width = atoi(argv[2]), height = atoi(argv[3]), keys = atoi(argv[4]) * 10;
    std::string settings = std::string("-c:v ") + codec->encoder + " -pix_fmt " + av_get_pix_fmt_name(codec->pixel_format);
    if (codec->full_range) settings += " -color_range pc";
    // key=value:key=value as -key value.
    const std::string options = codec_options(*codec, width, height);
    for (size_t at = 0; at < options.size();) {
        size_t end = options.find(':', at);
        if (end == std::string::npos) end = options.size();
        const std::string option = options.substr(at, end - at);
        const size_t equals = option.find('=');
        settings += " -" + option.substr(0, equals) + " " + option.substr(equals + 1);
        at = end + 1;
    }
    if (codec->threads != 0) settings += " -threads " + std::to_string(codec->threads);
    settings += " -g " + std::to_string(keys);
    if (codec->key_frames_from_keyint_min) settings += " -keyint_min " + std::to_string(keys);
    if (codec->file_tag) settings += " -vtag " + std::string(argv[1]);
    puts(settings.c_str());
    return 0;
}
