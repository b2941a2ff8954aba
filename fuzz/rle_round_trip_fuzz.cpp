/*
 * Encodes input-derived elements as RLE, then checks that decoding restores them.
 */
#include "round_trip_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    round_trip_checked(RLE_CODE, data, size);
    return 0;
}
