// The link table: where the frames of each form the station sends decode on a fixed noise floor
// (measured curves, in the frame's own SNR in 2500 Hz, the figure a link estimate measures), and
// the thresholds derived from those curves that the station's decisions read a link estimate
// against: the mode and code rate of a send, and the answer to another station's ask for bulk.
// The classes a reply names (weak, fair, strong) and their figures stay the stored and spoken
// form; no decision reads them as a measurement. Constant data: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum link_form : uint32_t {
    LINK_FORM_ANNOUNCE = 0,  // announce frames: short bursts, long-burst series, asks and answers
    LINK_FORM_BULK_1_2 = 1,  // bulk frames at code rate 1/2, 3/4, 5/6
    LINK_FORM_BULK_3_4 = 2,
    LINK_FORM_BULK_5_6 = 3,
    LINK_FORM_COUNT = 4,
};

// How far a link estimate may stand from the SNR its frames really have (one frame's reading
// scatters by about 1 dB; a settled estimate agrees within 1 dB).
constexpr float LINK_ESTIMATE_SPREAD_DB = 1.0f;
// A code rate is chosen this far above its 90% point (plus the spread): there its frames decode
// ninety-nine times in a hundred, so a message of many frames seldom needs a repair round.
constexpr float LINK_RATE_MARGIN_DB = 0.5f;

// One form's measured curve and what is decided from it.
struct link_row {
    uint32_t form;
    const char *name;
    float p10_db, p50_db, p90_db, p99_db;  // where 10, 50, 90 and 99% of its frames decode
    const char *source;                    // the benchmark that measures the curve
    float from_db;           // the threshold read from the curve (see rule)
    float one_frame_from_db;  // bulk 1/2 only: a message of one frame (else NaN)
    const char *rule;         // how the thresholds come from the curve
};

// The table's row of a form (null out of range).
const link_row *link_row_of(uint32_t form);
// Below this estimate even announce frames seldom arrive: a message is sent only in the form that
// asks first or not at all.
float link_floor_db();
// From this estimate on, bulk at rate 1/2 is tried for a message of more than one frame (below
// it, a bulk ask is answered "too weak" and such a message is refused: nothing would arrive).
float link_bulk_db();
// From this estimate on, a message of one bulk frame goes as bulk rather than as the robust
// long-burst series.
float link_bulk_one_frame_db();
// The highest code rate (0 = 1/2, 1 = 3/4, 2 = 5/6), at most top, chosen at an estimate of snr_db.
uint32_t link_top_rate(float snr_db, uint32_t top);
// The whole table as text, one line per form with its curve and thresholds; the length written.
size_t link_table_describe(char *out, size_t size);
