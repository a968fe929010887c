// Codeword building shared by the FZevra single-carrier renderer and its decoder (which re-encodes
// each decoded codeword to re-track it with known symbols). Reentrant; scratch from the caller.
#pragma once
#include <cstddef>
#include <cstdint>

struct interleaver;
struct arena;

enum : uint32_t {
    FZEVRA_INFO_BITS = 324,
    FZEVRA_CODE_BITS = 648,
    FZEVRA_SYMBOLS = 324,
    FZEVRA_FILL_BITS = 36,
    FZEVRA_KIND_BIT = 272,  // kind word: bits 272 .. 287
    FZEVRA_FILL_BIT = 288,  // fill: bits 288 .. 323
};

// The 324 information bits: count byte, up to 3 blocks (zeros for missing ones), kind, fill.
void fzevra_sc_info_bits(uint8_t count_byte, const uint8_t *blocks, size_t nblocks, uint16_t kind,
                         uint8_t *info);
// The codeword's 8 x 81 interleaver from the arena (nullptr on failure).
interleaver *fzevra_sc_interleaver(arena *a);
// LDPC-encodes 324 information bits and interleaves them into 648 coded bits in transmission
// order; codeword is 648 bytes of scratch. False when the encoder is unavailable or fails.
bool fzevra_sc_encode(const uint8_t *info, const interleaver *il, uint8_t *codeword, uint8_t *coded);
