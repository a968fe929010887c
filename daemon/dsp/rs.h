// General systematic Reed-Solomon codec over GF(256) (polynomial 0x11d, roots alpha^1 .. alpha^r):
// up to ten parity lengths of at most 64 symbols, shortened blocks of message then parity bytes,
// hard-decision correction of up to r/2 byte errors. The station configures one length, 12: the
// RS(23,11) code of the emergency frame. Tables are process-wide: init_rs writes them (the station
// runs it once, through rs_ensure_initialized); afterwards any thread may encode and correct.
// Usage errors are written to standard error; nothing here allocates.
#pragma once
#include <cstdint>

enum : int {
    RS_NN = 255,          // full code length in symbols
    RS_MAX_LENGTHS = 10,  // parity lengths held at once
    RS_MAX_PARITY = 64,   // symbols of parity per length
    RS_EMERGENCY_DATA = 11,
    RS_EMERGENCY_PARITY = 12,
    RS_EMERGENCY_BLOCK = 23,
};

// Builds the field and the generators of lengths[0 .. count-1]; 0, or 1 after a usage message,
// in which case the codec is left uninitialised.
int init_rs(const int32_t *lengths, int32_t count);
void generate_gf();
int gen_polys(const int32_t *lengths, int32_t count);
// Generator of a configured length (index form, rslen + 1 coefficients); nullptr if not configured.
const int32_t *get_gg(int32_t rslen);
// Raw encoder over the full-length code: 255 - rslen data symbols in, rslen parity symbols out.
// Writes nothing for a length that is not configured.
void encode_rs(const int32_t *data, int32_t *parity, int32_t rslen);
// Raw decoder of a 255-symbol word in index form: 0 clean, 1 corrected (word in polynomial form),
// -1 uncorrectable; in check-only mode 0 or 1 with the word left in index form.
int decode_rs(int32_t *word, int32_t rslen, int check_only);
// Writes rslen parity bytes after datalen message bytes; 0, or -1 (buffer untouched).
int rs_append(uint8_t *data, int32_t datalen, int32_t rslen);
// Corrects a message-plus-parity block in place: bytes changed (0 when clean), -1 uncorrectable
// (buffer untouched), -2 usage error; check-only: 0 clean, 1 errors present, buffer untouched.
int rs_correct(uint8_t *data, int32_t combinedlen, int32_t rslen, int check_only);
// Configures the single length 12 exactly once per process.
void rs_ensure_initialized();
// frame[11] -> out[23] (frame then 12 parity bytes); 0, or -1 (out untouched, failure logged).
int rs_23_11_encode(const uint8_t *frame, uint8_t *out);
