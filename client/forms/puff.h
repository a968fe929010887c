// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper) decoded into a caller's buffer of fixed size,
// never written past. Used for the deflated entries of the standard forms collection (the zip
// reader of client/models/zip_extract.h takes inflate_bounded). Bit-by-bit canonical decoding,
// no allocation, no dictionary; the fixed code tables are built once on first use. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of puff.
enum {
    PUFF_OK = 0,
    PUFF_NO_ROOM = 1,       // the destination has no room for the next byte or copy
    PUFF_SHORT = 2,         // the source ended before the last block was complete
    PUFF_BAD_TYPE = -1,     // a block of the reserved type 3
    PUFF_BAD_STORED = -2,   // a stored block's length does not match its complement
    PUFF_TOO_MANY = -3,     // more than 286 literal/length or 30 distance codes
    PUFF_BAD_CLEN = -4,     // the code-length code is incomplete or over-subscribed
    PUFF_NO_LAST = -5,      // a repeat of the previous length with none before it
    PUFF_REPEAT_PAST = -6,  // a repeat runs past the declared number of lengths
    PUFF_BAD_LITLEN = -7,   // the literal/length code is over-subscribed or incomplete
    PUFF_BAD_DIST = -8,     // the distance code is over-subscribed or incomplete
    PUFF_NO_END = -9,       // a dynamic block without an end-of-block code
    PUFF_BAD_SYMBOL = -10,  // a code that does not decode, or a length symbol above 285
    PUFF_TOO_FAR = -11,     // a distance farther back than the bytes written so far
};

// Decodes source (*sourcelen bytes) into dest (room *destlen). With dest null only counts what
// would be written. On PUFF_OK and on the negative codes the lengths become the bytes written and
// used so far; on PUFF_NO_ROOM and PUFF_SHORT they are left as given.
int puff(uint8_t *dest, unsigned long *destlen, const uint8_t *source, unsigned long *sourcelen);

// The bytes written into dst, or -1 when an argument is missing, a length is above 2^31 - 1, or
// decoding does not end cleanly within dst_cap (any error, too little room, input ending before
// the last block). Bytes after the last block are ignored. Its shape is the zip reader's
// decompressor (zip_inflate_fn of client/models/zip_extract.h), so it is handed over as it is.
long inflate_bounded(const uint8_t *src, size_t src_len, uint8_t *dst, size_t dst_cap);
