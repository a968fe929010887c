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
// How one reading of a link scatters about the SNR its frames really have (standard deviation,
// measured: bench_receiver_announce_curve --readings 1, 600 bursts a point from -2 to +1.5 dB, 0.33 to
// 0.40 dB), and how far above a threshold's curve point an estimate must stand before the link is
// taken to be there: one side of 99.8% of readings (2.88 deviations), so that a link below the point
// is seldom taken for one above it, even asked again as its readings come in.
constexpr float LINK_READING_SD_DB = 0.38f;
constexpr float LINK_READING_Z = 2.88f;
// Readings a mean rests on at most when its spread is worked out (the link's kept readings).
constexpr uint32_t LINK_READINGS_MAX = 8;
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
    float one_frame_from_db;  // bulk 1/2 only: a message of one frame, as from_db (else NaN)
    const char *rule;         // how the thresholds come from the curve
};

// A whole message of bulk frames at rate 1/2 on a fixed floor, with the station's repair rounds
// (the first sending, then the repairs while they gain): where 10, 50 and 90% of such messages
// arrive byte for byte, in the frames' own SNR. The gate for a message of several frames reads these
// curves, not one frame's.
struct link_message_row {
    uint32_t frames;   // bulk frames of the message at rate 1/2
    const char *name;  // what was sent to measure it
    float p10_db, p50_db, p90_db;
    const char *source;  // the benchmark that measures the curve
};

// The table's row of a form (null out of range).
const link_row *link_row_of(uint32_t form);
// Below this estimate even announce frames seldom arrive: a message is sent only in the form that
// asks first or not at all.
float link_floor_db();
// From this estimate on, bulk at rate 1/2 is tried for a message of more than one frame (below
// it, a bulk ask is answered "too weak" and such a message is refused: nothing would arrive):
// for two frames and an estimate that rests on one reading.
float link_bulk_db();
// The whole-message rows, fewest frames first; their count.
const link_message_row *link_message_row_at(size_t i);
size_t link_message_row_count();
// Where whole messages of frames bulk frames arrive 10% of the time: the rows' 10% points, read
// between rows (and past the last) along the logarithm of the frame count.
float link_message_p10_db(uint32_t frames);
// Where they arrive 90% of the time, read the same way: a link heard there carries the message.
float link_message_p90_db(uint32_t frames);
// How far an estimate that rests on this many readings (0 counts as one) may stand above the
// link's real SNR: the one-side 99% spread of their mean.
float link_estimate_spread_db(uint32_t readings);
// From this estimate on (resting on that many readings), a message of frames bulk frames (two or
// more) is tried as bulk at rate 1/2: below it the link cannot carry the message, even were the
// estimate as high as its readings let it stand; the message's 10% point plus the spread.
float link_bulk_db_for(uint32_t frames, uint32_t readings);
// Below this estimate (resting on that many readings) even its most hopeful reading puts the link
// under the message's 10% point: the sender refuses such a message without asking. Between this
// and link_bulk_db_for it asks, and the addressee's own estimate decides.
float link_bulk_refuse_db(uint32_t frames, uint32_t readings);
// What an addressee answers an ask for a message of several bulk frames from how it hears the
// asker: a figure of db resting on readings readings (as the spread counts them; a fading link's
// best counts as one) out of kept recent readings in all.
enum link_bulk_verdict : uint32_t {
    LINK_BULK_GO = 0,         // at or above link_bulk_db_for: granted
    LINK_BULK_TOO_WEAK = 1,   // below it, on enough readings: refused with the figure
    LINK_BULK_ASK_AGAIN = 2,  // below it on too few, one of which may be a fade: the next ask
                              // brings a reading more, and the answer rests on them all
};
// Readings a refusal for weakness rests on at least: two of a steady link; three of a fading one
// (readings that scatter, judged by their best), whose best of two may both lie in fades.
constexpr uint32_t LINK_REFUSAL_READINGS = 2;
constexpr uint32_t LINK_REFUSAL_READINGS_FADING = 3;
link_bulk_verdict link_bulk_judge(uint32_t frames, float db, uint32_t readings, uint32_t kept);
// "go", "too_weak" or "ask_again".
const char *link_bulk_verdict_name(link_bulk_verdict v);
// The frames at rate 1/2 of a message of length bytes (0 for none).
uint32_t link_bulk_frames(uint32_t length);
// From this estimate on, a message of one bulk frame goes as bulk rather than as the robust
// long-burst series.
float link_bulk_one_frame_db();
// The highest code rate (0 = 1/2, 1 = 3/4, 2 = 5/6), at most top, chosen at an estimate of snr_db.
uint32_t link_top_rate(float snr_db, uint32_t top);
// A figure in dB for the operator, to a tenth ("4", "-0.3", "+" never written): a figure that
// rounds to nothing is "0", never "-0". The length written.
size_t link_db_text(float db, char *out, size_t size);
// The whole table as text, one line per form with its curve and thresholds; the length written.
size_t link_table_describe(char *out, size_t size);
