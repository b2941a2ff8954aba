/*
 * Decodes arbitrary bytes as an RLE stream; a broken property aborts.
 */
#include "plane_decode_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decode_plane_checked(RLE_CODE, data, size);
    return 0;
}
