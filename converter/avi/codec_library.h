// Whether codec mode has a library to compress with. On Windows the
// system's AVI library and video compressors are part of the system; on
// Linux they are the codec layer, a library of its own that the converter
// loads when codec mode or the usage text first needs it (vfw_linux.cpp),
// and that a machine may lack or fail to load.
#pragma once

// What codec mode needs and why it does not have it, as a sentence without
// its full stop ("codec mode needs the codec layer, from the movra-codecs
// package, which cannot be loaded: ..."); null where it has its library.
#ifdef _WIN32
inline const char* missing_codec_library() { return nullptr; }
#else
const char* missing_codec_library();
#endif
