// The AVI file library and video-compressor manager as the converter calls
// them on Linux (codec_layer/vfw_linux.h): each operation loads the codec
// layer's shared library on first use and passes the call on. Without a
// usable library no compressor is installed: the list is empty, no AVI file
// can be created, and missing_codec_library() (codec_library.h) says why.
//
// The layer is looked for by absolute path, relative to the converter's own
// executable, so that the converter needs no run path and an installation
// still works once its prefix is moved: first beside the executable (the
// build tree, or the two files copied together), then in the installation's
// private directory, VFW_LAYER_INSTALLED_DIR from the executable's directory.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "codec_layer/layer.h"
#include "codec_library.h"

#ifndef VFW_LAYER_INSTALLED_DIR
#define VFW_LAYER_INSTALLED_DIR ""
#endif

constexpr size_t LAYER_PATH_SIZE = 4096;

// The running executable's directory with its final '/', resolved through
// every link; its length, or 0 when it cannot be told.
static size_t executable_directory(char* path) {
    ssize_t n = readlink("/proc/self/exe", path, LAYER_PATH_SIZE);
    if (n <= 0 || static_cast<size_t>(n) >= LAYER_PATH_SIZE) return 0;
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    return slash ? static_cast<size_t>(slash + 1 - path) : 0;
}

// Why the first layer that was found could not be used; empty while none
// was found or every one found could be.
static char load_failure[LAYER_PATH_SIZE + 512];

// The layer at `path`, when there is one there that was built for this
// converter's interface; any other is unloaded again, and the first that
// cannot be used is remembered with the reason.
static const VfwLayer* open_layer(const char* path) {
    if (access(path, F_OK) != 0) return nullptr;
    const bool first_failure = load_failure[0] == '\0';
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // The loader's own words: a library the layer needs and its reason
        // (no such file, another version, no memory to map it), or what is
        // wrong with the layer's file.
        const char* why = dlerror();
        if (first_failure) snprintf(load_failure, sizeof load_failure, "%s", why ? why : path);
        return nullptr;
    }
    auto interface_version = reinterpret_cast<unsigned (*)(void)>(dlsym(library, VFW_LAYER_INTERFACE_ENTRY));
    auto entry = reinterpret_cast<const VfwLayer* (*)(void)>(dlsym(library, VFW_LAYER_ENTRY));
    const VfwLayer* found = nullptr;
    if (!interface_version || !entry) {
        if (first_failure) snprintf(load_failure, sizeof load_failure, "%s is no codec layer of this converter", path);
    } else if (interface_version() != VFW_LAYER_INTERFACE_VERSION) {
        if (first_failure)
            snprintf(load_failure, sizeof load_failure, "%s is built for interface %u, this converter needs %u", path,
                     interface_version(), VFW_LAYER_INTERFACE_VERSION);
    } else {
        found = entry();
        if (!found && first_failure) snprintf(load_failure, sizeof load_failure, "%s gives no operations", path);
    }
    if (!found) dlclose(library);
    return found;
}

// Tries `directory` (relative to the executable's, empty for that one).
static const VfwLayer* open_layer_in(const char* directory) {
    static char path[LAYER_PATH_SIZE];
    size_t length = executable_directory(path);
    if (length == 0) return nullptr;
    size_t directory_length = strlen(directory);
    size_t needed = length + directory_length + 1 + sizeof VFW_LAYER_LIBRARY;
    if (needed > LAYER_PATH_SIZE) return nullptr;
    char* end = path + length;
    if (directory_length > 0) {
        memcpy(end, directory, directory_length);
        end += directory_length;
        *end++ = '/';
    }
    memcpy(end, VFW_LAYER_LIBRARY, sizeof VFW_LAYER_LIBRARY);
    return open_layer(path);
}

static const VfwLayer* layer() {
    static bool tried = false;
    static const VfwLayer* loaded = nullptr;
    if (!tried) {
        tried = true;
        loaded = open_layer_in("");
        if (!loaded && VFW_LAYER_INSTALLED_DIR[0] != '\0') loaded = open_layer_in(VFW_LAYER_INSTALLED_DIR);
    }
    return loaded;
}

const char* missing_codec_library() {
    static char sentence[sizeof load_failure + 128];
    if (layer()) return nullptr;
    snprintf(sentence, sizeof sentence, "codec mode needs the codec layer, from the movra-codecs package%s%s",
             load_failure[0] ? ", which cannot be loaded: " : "", load_failure);
    return sentence;
}

// Each operation passes its call on to the layer's entry, or gives what it
// gives without a layer.
#define VFW_OPERATION(result, name, field, parameters, arguments, absent) \
    result name parameters { return layer() ? layer()->field arguments : absent; }
#include "codec_layer/vfw_operations.def"
#undef VFW_OPERATION
