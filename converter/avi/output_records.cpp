#include "output_records.h"

bool target_may_be_replaced(const char* name, FILE* source, TargetKind* kind) {
    // Creating the target would empty the recording it is about to read.
    if (same_file_as_path(source, name)) return false;
    uint8_t first[RECORDING_MAGIC_SIZE];
    size_t first_read = 0;
    *kind = inspect_target(name, first, sizeof first, &first_read);
    return !begins_with_recording_magic(first, first_read);
}
