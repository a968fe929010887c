// The pure functions the rig-file backend and the CAT profile apply to rig-file commands and
// radio answers: numbers into and out of a command or an answer in each value format, answers
// held against masks and flags, the power line that fits an answer, answers as words for the
// operator, and the sides of a two-receiver radio (which section to read, what its answer says,
// which side transmits). No port, no state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/rig/omnirig_desc.h"

// Writes x into the value's bytes of buf (len bytes), leaving the others alone: 0 or -1.
int omni_value_encode(const omni_value *v, uint8_t *buf, size_t len, double x);
// Reads the value out of a reply: 0 or -1.
int omni_value_decode(const omni_value *v, const uint8_t *reply, size_t len, double *x);

// Whether bytes match a mask: reply AND mask equals value AND mask at every position below len;
// len 0 or less matches everything.
bool omni_mask_match(const uint8_t *mask, const uint8_t *value, int32_t len, const uint8_t *reply, size_t reply_len);
bool omni_shape_match(const omni_reply_shape *shape, const uint8_t *reply, size_t len);  // absent: true
// False for no reply; true without a validation; else long enough and matching.
bool omni_status_reply_valid(const omni_status *st, const uint8_t *reply, size_t len);
// The mode of the first flag that fits and matches; 0 when none.
int omni_mode_from_flags(const omni_flag *flags, int count, const uint8_t *reply, size_t len);
// The power line that fits a power answer: the first shaped line that matches, else the first
// line without a shape; -1 when none.
int omnirig_power_set_pick(const omnirig_desc *spec, const uint8_t *reply, size_t len);
int omnirig_power_min_pick(const omnirig_desc *spec, const uint8_t *reply, size_t len);
// The reply as printable text, or as upper-case hexadecimal pairs ("FE FE 94 E0").
void omni_reply_words(const uint8_t *reply, size_t len, char *buf, size_t size);

// ---- sides of a two-receiver radio ----

struct omni_side_answers {
    int rx_b = -1, tx_b = -1;  // the VFO-pair answer
    int vfo_b = -1;            // the VFO answer
    int split_on = -1;         // the split answer
};

struct omni_tx_view {
    int tx_side;
    bool freq_ok, mode_ok;
    uint64_t hz;
    int mode;
    int capture_channel;  // 0 none, 1 left, 2 right
};

int omnirig_side_fast_status(const omnirig_desc *spec);
int omnirig_side_detail_status(const omnirig_desc *spec, int index);  // 0 or 1; -1 past the list
int omnirig_side_freq_status(const omnirig_desc *spec, int side);
int omnirig_side_mode_status(const omnirig_desc *spec, int side);
// Adds what one status reply answers; how many answers were found (0 to 4).
int omnirig_side_answers_add(const omnirig_desc *spec, int status_index, const uint8_t *reply, size_t len,
                             omni_side_answers *answers);
// The transmitting side (-1 unknown), with the receiving side and the split state (may be null).
int omnirig_sides_combine(const omni_side_answers *answers, int *rx, int *split);
// Decodes one side's frequency and mode from its replies: bit 0 the frequency, bit 1 a mode.
int omnirig_side_decode(const omnirig_desc *spec, int side, const uint8_t *freq_reply, size_t freq_len,
                        const uint8_t *mode_reply, size_t mode_len, uint64_t *hz, int *mode);
int omnirig_tx_side(const omnirig_desc *spec, const uint8_t *reply, size_t len);
int omnirig_side_capture_channel(const omnirig_desc *spec, int side);
void omnirig_tx_view(const omnirig_desc *spec, const uint8_t *side_reply, size_t side_len, const uint8_t *reply_a,
                     size_t len_a, const uint8_t *reply_b, size_t len_b, omni_tx_view *view);
