// The codec layer's keeping of FFmpeg's messages: each thing said shown
// once in a run, whichever of an encoder's threads said it, and those of an
// attempt forgotten exactly, also after older ones gave way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "library_messages.h"
#include "temp_dir.h"

namespace {

// An object of FFmpeg's logging, named `name`.
struct Speaker {
    const AVClass* type;
};
AVClass named_class(const char* name) {
    AVClass c{};
    c.class_name = name;
    c.item_name = av_default_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}
const AVClass MJPEG_CLASS = named_class("mjpeg");

// What show_library_messages writes to standard error.
std::string shown(const TempDir& dir) {
    const std::string name = dir.file("err.txt");
    fflush(stderr);
    const int saved = dup(2);
    FILE* capture = fopen(name.c_str(), "w");
    dup2(fileno(capture), 2);
    codec_layer::show_library_messages();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(capture);
    std::string text;
    FILE* in = fopen(name.c_str(), "r");
    for (int c; (c = fgetc(in)) != EOF;) text += static_cast<char>(c);
    fclose(in);
    return text;
}

std::string head_of(const Speaker* s) {
    char head[64];
    snprintf(head, sizeof head, "[mjpeg @ %p] ", static_cast<const void*>(s));
    return head;
}

TEST(LibraryMessages, EachThingSaidIsShownOnce) {
    TempDir dir;
    codec_layer::begin_library_messages();
    Speaker threads[3] = {{&MJPEG_CLASS}, {&MJPEG_CLASS}, {&MJPEG_CLASS}};
    for (Speaker& t : threads) {
        av_log(&t, AV_LOG_ERROR, "get_buffer() failed\n");
        av_log(&t, AV_LOG_ERROR, "get_buffer() failed (-12 (nil))\n");
    }
    av_log(&threads[2], AV_LOG_ERROR, "frame 5 could not be compressed\n");
    av_log(&threads[0], AV_LOG_ERROR, "get_buffer() failed\n");
    EXPECT_EQ(shown(dir), head_of(&threads[0]) + "get_buffer() failed\n" + head_of(&threads[0]) +
                              "get_buffer() failed (-12 (nil))\n" + head_of(&threads[2]) +
                              "frame 5 could not be compressed\n");
    // Nor later in the run, when the encoder fails again.
    av_log(&threads[1], AV_LOG_ERROR, "get_buffer() failed\n");
    av_log(&threads[1], AV_LOG_ERROR, "frame 9 could not be compressed\n");
    EXPECT_EQ(shown(dir), head_of(&threads[1]) + "frame 9 could not be compressed\n");
    codec_layer::end_library_messages();
}

// After more than the 16 KiB kept, the mark still tells what came since:
// the earlier messages stay, the attempt's go.
TEST(LibraryMessages, AnAttemptIsForgottenAfterOlderMessagesGaveWay) {
    TempDir dir;
    codec_layer::begin_library_messages();
    for (int i = 0; i < 400; i++) av_log(nullptr, AV_LOG_ERROR, "older message number %04d of forty bytes\n", i);
    const size_t mark = codec_layer::library_messages_kept();
    for (int i = 0; i < 100; i++) av_log(nullptr, AV_LOG_ERROR, "an attempt made again, line %03d\n", i);
    codec_layer::forget_library_messages_since(mark);
    av_log(nullptr, AV_LOG_ERROR, "the attempt after\n");
    const std::string text = shown(dir);
    const std::string last_older = "older message number 0399 of forty bytes\nthe attempt after\n";
    EXPECT_EQ(text.find("an attempt made again"), std::string::npos) << text.substr(text.size() - 200);
    ASSERT_GE(text.size(), last_older.size());
    EXPECT_EQ(text.substr(text.size() - last_older.size()), last_older);
    codec_layer::end_library_messages();
}

}  // namespace
