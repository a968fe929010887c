// The station's LDPC codes: eight stored parity-check matrices (9720 bits at rates 1/2, 3/4, 5/6,
// 4860 bits at the same rates, 1944 and 648 bits at rate 1/2), a systematic encoder prepared by
// the Richardson-Urbanke method and cached per matrix, and a normalised min-sum decoder. Called by
// the FEC chain and the FZevra carriages from any thread: matrices and encoder tables are built once
// and shared read-only; encoders and decoders live in the caller's arena, one thread at a time.
// Codeword layout: m parity bits at positions 0 .. m-1, then the k data bits in order.
#pragma once
#include <cstddef>
#include <cstdint>

struct arena;

enum : int {
    LDPC_RATE_1_2 = 0,
    LDPC_RATE_3_4 = 1,
    LDPC_RATE_5_6 = 2,
};

enum : int {
    LDPC_SIZE_9720 = 0,
    LDPC_SIZE_4860 = 1,
    LDPC_SIZE_1944 = 2,
    LDPC_SIZE_648 = 3,
};

enum : int {
    LDPC_MAX_ITERATIONS = 15,
    LDPC_MATRIX_COUNT = 8,
};

// One entry of a parity-check matrix; its place in the row-sorted list is its edge number.
struct ldpc_entry {
    uint16_t row;
    uint16_t col;
};

// One matrix with its access tables (filled once, then read-only).
struct ldpc_matrix {
    uint16_t n, k, m, nnz;
    const ldpc_entry *entries;  // nnz entries sorted by row, then column
    uint16_t *row_starts;       // m: first edge of each row
    uint16_t *row_counts;       // m
    uint16_t *col_starts;       // n: first place of each column in entries_col
    uint16_t *col_counts;       // n
    ldpc_entry *entries_col;    // nnz: the entries regrouped by column, rows ascending
    uint16_t *col_to_row_map;   // nnz: edge number of each place of entries_col
};

// Richardson-Urbanke encoder tables of one matrix (heap, cached for the life of the process).
struct ldpc_ru;

struct ldpc_encoder {
    int rate;
    const ldpc_matrix *matrix;
    const ldpc_ru *ru;
    arena *owner;
};

struct ldpc_decoder {
    int id;  // rate index, or the caller's identifier
    const ldpc_matrix *matrix;
    arena *owner;
    int16_t *v2c;        // nnz variable-to-check messages by edge number
    int16_t *c2v;        // nnz check-to-variable messages by edge number
    int8_t *channel;     // n
    int16_t *posterior;  // n
    uint8_t *hard;       // n
};

// The 9720 matrix of a rate (1 gives 3/4, 2 gives 5/6, anything else 1/2).
const ldpc_matrix *ldpc_get_matrix(int rate);
// Matrix of a size and rate; nullptr for a pair without a matrix.
const ldpc_matrix *ldpc_get_matrix_sz(int size, int rate);
int ldpc_get_k(int rate);
int ldpc_get_n(int rate);
int ldpc_get_k_sz(int size, int rate);  // 0 when there is no such matrix
int ldpc_get_n_sz(int size, int rate);

// Fills the access tables of a matrix whose n, k, m, nnz and entries are set and whose arrays
// point at caller storage of the sizes listed in ldpc_matrix.
void ldpc_matrix_build_access(ldpc_matrix *mx);

ldpc_encoder *ldpc_encoder_create(int rate, arena *a);  // nullptr without arena or tables
void ldpc_encoder_destroy(ldpc_encoder *enc);
// k data bits in, n codeword bits out; false on a missing argument or a failed encoding.
bool ldpc_encode(ldpc_encoder *enc, const uint8_t *data, uint8_t *codeword);

ldpc_decoder *ldpc_decoder_create(int rate, arena *a);
ldpc_decoder *ldpc_decoder_create_for_matrix(const ldpc_matrix *mx, int id, arena *a);
void ldpc_decoder_destroy(ldpc_decoder *dec);
// n channel values (positive favours 0) in, k data bits out. Iterations used (1..15) when every
// check holds; -1 after 15 iterations (data still written); -1 without writing on a missing argument.
int ldpc_decode(ldpc_decoder *dec, const int8_t *channel, uint8_t *data);
// True when every row has even parity over the n bytes in bits (each byte taken whole).
bool ldpc_check_syndrome(const ldpc_decoder *dec, const uint8_t *bits);

// Cached encoder tables; nullptr for an unknown size/rate or a failed build.
const ldpc_ru *ldpc_ru_get(int rate);
const ldpc_ru *ldpc_ru_get_sz(int size, int rate);
// Builds fresh encoder tables for any matrix with access tables (caller frees); nullptr on failure.
ldpc_ru *ldpc_ru_build(const ldpc_matrix *mx);
void ldpc_ru_free(ldpc_ru *ru);
bool ldpc_ru_encode(const ldpc_ru *ru, const uint8_t *data, uint8_t *codeword);
int ldpc_ru_gap(const ldpc_ru *ru);
int ldpc_ru_phi_rank(const ldpc_ru *ru);
