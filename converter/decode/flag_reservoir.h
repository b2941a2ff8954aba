// Flag bits and data bytes of a stream, shared by both plane decoders.
//
// A flag byte is read at the moment its first bit is needed and gives its
// bits from bit 7 down; data bytes are read one at a time as the code needs
// them. Every read is checked against the end of the payload, and running
// into it jumps to the decoder's `fail` label.
#pragma once

#define TAKE_BYTE(value)                 \
    do {                                 \
        if (in == in_end) goto fail;     \
        (value) = *in++;                 \
    } while (0)

#define TAKE_FLAG(bit)                   \
    do {                                 \
        mask >>= 1;                      \
        if (mask == 0) {                 \
            TAKE_BYTE(flags);            \
            mask = 0x80;                 \
        }                                \
        (bit) = (flags & mask) != 0;     \
    } while (0)
