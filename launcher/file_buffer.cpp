/*
 * Gives the shared buffer its one definition, in static storage.
 */
#include "file_buffer.h"

uint8_t file_buffer[READ_LIMIT];
