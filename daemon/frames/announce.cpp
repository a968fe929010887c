// Announce air blocks: the 11-byte frame coded with the announce short polar code.
#include "daemon/frames/announce.h"

#include <cmath>
#include <cstring>

#include "common/log.h"
#include "daemon/dsp/polar.h"

namespace {

// Whole-block quarter turns tried by the soft decoder, in this order.
const int ROTATION_ORDER[3] = {1, 3, 2};

// Turns pairs [from, 92) of src by c quarter turns into dst; one quarter turn maps (a, b)
// to (-b, a). Pairs before from are copied unchanged.
void turn_pairs(const float *src, float *dst, int from, int c) {
    // Writes all 92 pairs, so dst is a complete block for the decoder even where nothing is
    // turned.
    for (int k = 0; k < ANNOUNCE_SOFT_PAIRS; ++k) {
        float a = src[2 * k], b = src[2 * k + 1];
        float ra = a, rb = b;
        if (k >= from) {
            // The mask keeps c in 0..3. For the pair (0.8, -0.3), c = 1 gives (0.3, 0.8), c = 2
            // gives (-0.8, 0.3) and c = 3 gives (-0.3, -0.8).
            switch (c & 3) {
                case 1:
                    ra = -b;
                    rb = a;
                    break;
                case 2:
                    ra = -a;
                    rb = -b;
                    break;
                case 3:
                    ra = b;
                    rb = -a;
                    break;
                default:
                    break;
            }
        }
        dst[2 * k] = ra;
        dst[2 * k + 1] = rb;
    }
}

// Magnitude of the mean of the normalised fourth powers of the pairs; 0 with no usable pair.
// A value that is not a number (from non-finite input) counts as no coherence.
float coherence(const float *pairs) {
    double re = 0.0, im = 0.0;
    int used = 0;
    for (int k = 0; k < ANNOUNCE_SOFT_PAIRS; ++k) {
        double a = pairs[2 * k], b = pairs[2 * k + 1];
        double m2 = a * a + b * b;
        // A zero pair has no phase and would divide by zero below; it is left out of the mean as
        // well, since used does not count it.
        if (m2 == 0.0) continue;
        double r = std::sqrt(m2);
        // Scaling to unit length gives each pair the same weight, so a few strong symbols cannot
        // dominate the mean.
        double za = a / r, zb = b / r;
        // The fourth power multiplies the phase by four, so quarter turns vanish: (1, 1) and (1,
        // -1), once normalised, both end at (-1, 0). Clean QPSK therefore adds up to a magnitude
        // near 1 while random phases cancel. A block turn or a quarter-turn phase jump does not
        // lower the result, so it can gate both kinds of recovery in announce_air_decode_soft.
        double sa = za * za - zb * zb, sb = 2.0 * za * zb;  // z^2
        re += sa * sa - sb * sb;                            // z^4
        im += 2.0 * sa * sb;
        ++used;
    }
    if (used == 0) return 0.0f;
    double c = std::sqrt(re * re + im * im) / used;
    return std::isnan(c) ? 0.0f : (float)c;
}

bool decode_list(const float *soft, int list, uint8_t *frame) {
    return polar_short_decode(polar_short_announce(), soft, list, frame);
}

}  // namespace

int announce_air_encode(const uint8_t *frame, uint8_t *out) {
    if (!frame || !out) return -1;
    polar_short_encode_bytes(polar_short_announce(), frame, out);
    return 0;
}

// Null pointers return without a log line; a wrong length and a failed CRC are logged.
int announce_air_decode(const uint8_t *air, size_t length, uint8_t *frame) {
    if (!air || !frame) return -1;
    // Must come before the decoder, which is given no length and could not notice a short buffer.
    if (length != (size_t)ANNOUNCE_AIR_LEN) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Invalid announce OTA length: %zu (expected %d)", length,
                  (int)ANNOUNCE_AIR_LEN);
        return -1;
    }
    if (!polar_short_decode_bytes(polar_short_announce(), air, frame)) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Announce frame failed its CRC");
        return -1;
    }
    return 0;
}

// Goes from the widest search to cheaper guesses: one list-8 decode of the block as received, then
// up to five list-1 decodes of turned copies. The first one that succeeds ends the search.
bool announce_air_decode_soft(const float *soft, uint8_t *frame, int *recovery) {
    // Set before any return, so each failure path leaves 0. Success without a turn also gives 0,
    // so the return value is what tells them apart.
    if (recovery) *recovery = ANNOUNCE_RECOVERY_DIRECT;
    if (!soft || !frame) return false;
    if (decode_list(soft, 8, frame)) return true;

    // Noise has no QPSK coherence: do not spend the extra decodes on it.
    if (!(coherence(soft) >= 0.5f)) return false;

    // Scratch for one trial at a time. Each trial is built afresh from soft, so turns do not add
    // up.
    float turned[ANNOUNCE_SOFT_VALUES];
    for (int c : ROTATION_ORDER) {
        turn_pairs(soft, turned, 0, c);
        if (decode_list(turned, 1, frame)) {
            // The turn counts 1 to 3 equal the ANNOUNCE_RECOVERY_TURN_* codes, so c is stored as
            // it is.
            if (recovery) *recovery = c;
            return true;
        }
    }

    // Phase jump: the weakest stretch of five pairs marks where the phase slipped.
    float mag[ANNOUNCE_SOFT_PAIRS];
    for (int k = 0; k < ANNOUNCE_SOFT_PAIRS; ++k) mag[k] = std::hypot(soft[2 * k], soft[2 * k + 1]);
    int centre = -1;
    float best = 0.0f;
    // The window reaches two pairs to each side, so p from 4 to 87 reads pairs 2 to 89, inside the
    // 92.
    for (int p = 4; p <= 87; ++p) {
        float s = mag[p - 2] + mag[p - 1] + mag[p] + mag[p + 1] + mag[p + 2];
        // Without this skip a NaN sum could become the first best, and no later sum would compare
        // below it.
        if (std::isnan(s)) continue;
        // The strict comparison keeps the earliest of equally weak windows.
        if (centre < 0 || s < best) {
            centre = p;
            best = s;
        }
    }
    // Reached with -1 when every window sum was NaN.
    if (centre < 0) return false;
    // The centre pair belongs to the turned tail: with centre 40, pairs 0..39 stay and 40..91
    // turn.
    turn_pairs(soft, turned, centre, 1);
    if (decode_list(turned, 1, frame)) {
        if (recovery) *recovery = ANNOUNCE_RECOVERY_JUMP_1;
        return true;
    }
    turn_pairs(soft, turned, centre, 3);
    if (decode_list(turned, 1, frame)) {
        if (recovery) *recovery = ANNOUNCE_RECOVERY_JUMP_3;
        return true;
    }
    return false;
}

// pairs is just a minimum check and is not passed on; bar has no effect when sc is set.
float announce_code_fit(const float *soft, int pairs, bool sc, float bar) {
    if (!soft || pairs < ANNOUNCE_SOFT_PAIRS) return -INFINITY;
    const polar_short_code *code = polar_short_announce();
    if (sc) return polar_short_sc_fit(code, soft);
    return polar_short_list_fit_bar(code, soft, 8, bar);
}

float announce_quadrant_coherence(const float *pairs) {
    if (!pairs) return 0.0f;
    return coherence(pairs);
}

// edit works on a local copy, so a refusal or a 0 leaves air bit for bit as it was, including
// wrong bits the decoder corrected in the copy.
int announce_air_rewrite(uint8_t *air, int (*edit)(uint8_t *frame, void *ctx), void *ctx) {
    if (!air || !edit) return -1;
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    if (announce_air_decode(air, ANNOUNCE_AIR_LEN, frame) != 0) return -1;
    int r = edit(frame, ctx);
    if (r < 0) return -1;
    if (r > 0) announce_air_encode(frame, air);
    return 0;
}

const char *announce_frame_name(uint8_t b) {
    // In these tables the position is the subtype, the low nibble of the type byte, so an entry
    // inserted in the middle renames all that follow. The counts in families must be kept equal to
    // the table lengths.
    static const char *const presence[] = {"PRESENCE/BEACON", "PRESENCE/GEOPOLL_RESPONSE", "PRESENCE/RTS",
                                           "PRESENCE/CTS", "PRESENCE/ACK"};
    static const char *const relay[] = {
        "RELAY/REQUEST",     "RELAY/OFFER",    "RELAY/SELECT",    "RELAY/FOR",        "RELAY/RESULT",
        "RELAY/REBROADCAST", "RELAY/EMERG",    "RELAY/EMERG_ACK", "RELAY/MAIL_TAKEN", "RELAY/MAIL_QRY",
        "RELAY/MAIL_AVAIL",  "RELAY/MAIL_GET", "RELAY/HANDOFF",   "RELAY/EMERG_CLEAR"};
    static const char *const bulk[] = {"BULK/ABORT",       "BULK/OPENER",         "BULK",
                                       "BULK/DNAK",        "BULK/LONGBURST",      "BULK/SB_OPENER",
                                       "BULK/RETX_OPENER", "BULK/SB_RETX_OPENER", "BULK/INET_REQ",
                                       "BULK/SEG_OPENER",  "BULK/CKPT",           "BULK/QSL",
                                       "BULK/ASK"};
    static const char *const geo[] = {"GEO/AREA", "GEO/GEOPOLL"};
    static const char *const hello[] = {"HELLO/STRONG", "HELLO/WEAK"};
    static const char *const net[] = {
        "NET/HEARTBEAT",  "NET/CLOSING",    "NET/ROSTER",        "NET/JOIN",        "NET/JOIN_THROUGH",
        "NET/ROLL",       "NET/CHECKIN",    "NET/TALLY_MISSING", "NET/TALLY_HEARD", "NET/TALLY_LOW",
        "NET/TALLY_HIGH", "NET/ROSTER_REQ", "NET/INSTRUCT"};
    struct family {
        const char *const *names;
        unsigned count;
        const char *other;
    };
    static const family families[8] = {
        {presence, 5, "PRESENCE"}, {relay, 14, "RELAY"}, {bulk, 13, "BULK"},  {nullptr, 0, "SHORTBURST"},
        {nullptr, 0, "APRS"},      {geo, 2, "GEO"},      {hello, 2, "HELLO"}, {net, 13, "NET"},
    };
    // Must precede the lookup: b >> 4 would be 8 or more here, past the eight families.
    if (b & 0x80) return "ANNOUNCE";
    const family &f = families[b >> 4];
    const unsigned sub = b & 0x0F;
    // 0x17 gives relay[7], "RELAY/EMERG_ACK"; 0x1E has subtype 14, past the table, and gives
    // "RELAY". Families with a null table have count 0, so names is not read for them.
    return sub < f.count ? f.names[sub] : f.other;
}
