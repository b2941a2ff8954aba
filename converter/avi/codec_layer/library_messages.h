// FFmpeg's libraries talk on standard error; while the layer is in use their
// messages are kept instead, and shown only when a library call fails.
#pragma once

namespace codec_layer {

// Begins and ends keeping the messages; calls nest.
void begin_library_messages();
void end_library_messages();

// Writes the messages kept so far to standard error and forgets them.
void show_library_messages();

}  // namespace codec_layer
