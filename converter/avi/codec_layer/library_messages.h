// FFmpeg's libraries talk on standard error; while the layer is in use their
// messages are kept instead, and shown only when a library call fails.
#pragma once

#include <cstddef>

namespace codec_layer {

// Begins and ends keeping the messages; calls nest.
void begin_library_messages();
void end_library_messages();

// Writes the messages kept so far to standard error and forgets them: each
// thing said once while the layer is in use, whichever object said it.
void show_library_messages();

// A mark of what is kept now, and forgetting what was kept since it: the
// messages of an attempt that is made again otherwise.
size_t library_messages_kept();
void forget_library_messages_since(size_t kept);

}  // namespace codec_layer
