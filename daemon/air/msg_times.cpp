/*
 * Works out which times a received message is stored with, and judges from the ticks of other
 * stations whether this station's own clock is off. Heard ticks go into a clock_notice in the air
 * record; placing a message asks that record whether the sender's clock agrees, and falls back to
 * the arrival time if no written time can be had. A periodic sweep turns the same observations
 * into a notice that is raised, reworded or cleared. Observations hold only against one setting of
 * the wall clock, so the paths that use them first check for a jump or a new confirmation and
 * start over if there was one.
 */
#include "daemon/air/msg_times.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "common/version.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_time.h"
#include "daemon/air/air_record.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/recent_deliveries.h"
#include "daemon/stationdb/messages.h"

namespace {

// Wall times before this are too early to express a tick against, so clock_notice_heard ignores
// them.
constexpr int64_t EPOCH_UNIX_MS = 1587340800000LL;  // 2020-04-20 00:00 UTC
constexpr int64_t CLOCK_JUMP_MS = 4000;
// 16 minutes: how far back stored messages are read to refill the recent deliveries.
constexpr int64_t SEED_WINDOW_MS = 960000;

// Restarts judging when it never started or the wall clock moved by 4 s or more against the
// monotonic one, so that observations against the old clock are forgotten.
void reference_check(clock_notice *rec, int64_t wall_ms, uint64_t mono_ms) {
    // This difference stays constant while both clocks run evenly. It is compared with the value
    // from the last restart, not from the last call, so slow drift adds up too and triggers a
    // restart once it reaches 4 s.
    int64_t offset = wall_ms - int64_t(mono_ms);
    if (!rec->started || std::llabs(offset - rec->reference_ms) >= CLOCK_JUMP_MS)
        clock_notice_clock_set(rec, wall_ms, mono_ms);
}

// The check comes first, as after a clock jump the old observations would vouch for a sender
// against a clock that is gone.
bool sender_agrees(clock_notice *rec, const uint8_t *sender, int64_t wall_ms, uint64_t mono_ms) {
    reference_check(rec, wall_ms, mono_ms);
    return msg_clock_agrees(&rec->judging, sender, mono_ms);
}

void date_utc(int64_t ms, char *out, size_t size) {
    std::time_t t = std::time_t(ms / 1000);
    std::tm tm{};
    if (!gmtime_r(&t, &tm) || !std::strftime(out, size, "%Y-%m-%d", &tm)) std::snprintf(out, size, "?");
}

// out must have room for 11 bytes, the size handed to the unpacking.
void member_call(const uint8_t *packed, char *out) {
    if (!callsign_decompress(packed, out, 11)) std::strcpy(out, "?");
}

// A changed confirmation count of the station clock restarts judging.
void confirmed_check(air_record *air, int64_t wall_ms, uint64_t mono_ms) {
    // Without a source the count reads as 0. Any difference restarts judging, however small the
    // step of the clock was.
    uint32_t count = air->clock_confirmed ? air->clock_confirmed() : 0;
    if (count == air->clock_confirmed_seen) return;
    air->clock_confirmed_seen = count;
    clock_notice_clock_set(&air->clock, wall_ms, mono_ms);
    log_kv kv[] = {log_kv_str("why", "clock_confirmed")};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "clock_check_restarted", kv, std::size(kv));
}

// Lives on the stack of air_msg_time_seed_at and is valid only during the query that calls
// seed_row.
struct seed_ctx {
    air_record *air;
    int64_t wall_ms;
    uint64_t mono_ms;
    int32_t rows;
};

void seed_row(void *user, const char *sender, uint16_t crc16, uint8_t tick, int64_t first_heard_ms) {
    auto *ctx = static_cast<seed_ctx *>(user);
    // Counted before the callsign is tried, so the logged figure covers the rows visited,
    // including those that could not be packed.
    ctx->rows++;
    uint8_t packed[6];
    // The token form is tried when the sender does not pack as a plain callsign; a row that fits
    // neither is skipped.
    if (!callsign_compress(sender, packed) && !callsign_compress_token(sender, packed)) return;
    rx_delivered_recent_seed(&ctx->air->delivered_recent, packed, crc16, tick, first_heard_ms, ctx->wall_ms,
                             ctx->mono_ms);
}

// Fills out with arrival times first, so it is complete even without an air record. A sender with
// a tick may then supply a written time and an order.
void place(msg_times *out, event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick, bool note,
           int64_t wall, uint64_t mono) {
    *out = msg_times{wall, 0, wall, wall};
    air_record *air = air_record_of(loop);
    if (!air) return;
    int64_t order = wall;
    if (sender && has_tick) {
        // The order of these calls matters: a restart after the note would wipe out the
        // observation just made, and the note precedes the placing so that this message's own tick
        // counts in the judgement.
        confirmed_check(air, wall, mono);
        if (note) clock_notice_heard(&air->clock, sender, tick, wall, mono);
        int64_t written = 0;
        bool placed = clock_notice_place(&air->clock, sender, tick, wall, mono, &written);
        order = clock_notice_order(&air->clock, sender, tick, wall, mono);
        // A written time of 0 stands for "none" in msg_times, so it is treated like a failed
        // placing.
        if (placed && written != 0) {
            *out = msg_times{wall, written, order, wall};
            return;
        }
    }
    station_manager *sm = event_loop_get_station_manager(loop);
    // Reached without a usable written time. The order may still come from the tick, while the
    // first field takes the place the station manager gives to this arrival.
    int64_t first = sm ? station_manager_arrival_place(sm, wall) : wall;
    *out = msg_times{first, 0, order, wall};
}

}  // namespace

// started is left at 0, so the first use sets the reference through reference_check.
void clock_notice_init(clock_notice *rec) {
    if (!rec) return;
    std::memset(rec, 0, sizeof *rec);
    msg_clock_init(&rec->judging);
}

// Forgets the observations but keeps a notice that is showing; the next clock_notice_judge decides
// whether it stays.
void clock_notice_clock_set(clock_notice *rec, int64_t wall_ms, uint64_t mono_ms) {
    if (!rec) return;
    msg_clock_init(&rec->judging);
    rec->started = 1;
    rec->reference_ms = wall_ms - int64_t(mono_ms);
}

void clock_notice_heard(clock_notice *rec, const uint8_t *sender, uint8_t tick, int64_t wall_ms, uint64_t mono_ms) {
    // Returns before the reference check, so a clock that is far too early neither restarts
    // judging nor records an offset.
    if (!rec || !sender || wall_ms < EPOCH_UNIX_MS) return;
    reference_check(rec, wall_ms, mono_ms);
    int32_t offset = msg_tick_offset_s(tick, unix_ms_to_zevra_epoch_s(wall_ms));
    msg_clock_note(&rec->judging, sender, offset, mono_ms);
}

// False means written_out is not to be used; with a null argument it is not even touched.
bool clock_notice_place(clock_notice *rec, const uint8_t *sender, uint8_t tick, int64_t wall_ms, uint64_t mono_ms,
                        int64_t *written_out) {
    if (!rec || !sender || !written_out) return false;
    return msg_place_written(tick, wall_ms, sender_agrees(rec, sender, wall_ms, mono_ms), written_out);
}

int64_t clock_notice_order(clock_notice *rec, const uint8_t *sender, uint8_t tick, int64_t wall_ms,
                           uint64_t mono_ms) {
    if (!rec || !sender) return wall_ms;
    return msg_order_ms(tick, wall_ms, sender_agrees(rec, sender, wall_ms, mono_ms));
}

// Compares what should be shown now with what is showing and reports only the change, so a steady
// state gives SAME on each call and a notice comes up or goes down once.
int clock_notice_judge(clock_notice *rec, int64_t wall_ms, uint64_t mono_ms, int64_t build_ms) {
    if (!rec) return CLOCK_NOTICE_SAME;
    reference_check(rec, wall_ms, mono_ms);
    // A clock earlier than the build is wrong without any witness, so this overrides the verdict
    // from other stations.
    const bool early = wall_ms < build_ms;
    char text[sizeof rec->text];
    msg_clock_verdict judgement{};
    if (early) {
        clock_notice_early_words(wall_ms, build_ms, text, sizeof text);
    } else {
        // Tells the judge whether a notice based on stations already stands; one shown for an
        // early clock does not count as such.
        bool holding = rec->shown && !rec->early;
        if (!msg_clock_judge(&rec->judging, mono_ms, holding, &judgement)) {
            if (!rec->shown) return CLOCK_NOTICE_SAME;
            rec->text[0] = '\0';
            rec->judgement = msg_clock_verdict{};
            rec->shown = rec->early = 0;
            return CLOCK_NOTICE_DOWN;
        }
        clock_notice_words(&judgement, text, sizeof text);
    }
    rec->early = early;
    rec->judgement = judgement;
    if (rec->shown) {
        // The wording decides: a verdict that moved without changing the text is stored above but
        // reported as SAME. A switch between the two kinds of notice changes the text and so gives
        // CHANGED.
        if (std::strcmp(rec->text, text) == 0) return CLOCK_NOTICE_SAME;
        std::memcpy(rec->text, text, sizeof text);
        return CLOCK_NOTICE_CHANGED;
    }
    rec->shown = 1;
    std::memcpy(rec->text, text, sizeof text);
    return CLOCK_NOTICE_UP;
}

void clock_notice_words(const msg_clock_verdict *j, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!j) return;
    int32_t mag = j->offset_s < 0 ? -j->offset_s : j->offset_s;
    char amount[24];
    // Minutes are rounded to the nearest: 89 gives "89 s", 90 gives (90 + 30) / 60 = 2 min, 149
    // gives 2 min and 150 gives 3 min.
    if (mag >= 90)
        std::snprintf(amount, sizeof amount, "%d min", (mag + 30) / 60);
    else
        std::snprintf(amount, sizeof amount, "%d s", mag);
    char calls[3][11];
    // At most three members are named; a group of 5 reads as three callsigns "and 2 more agree".
    uint32_t shown = j->group_size < 3 ? j->group_size : 3;
    for (uint32_t i = 0; i < shown; ++i) member_call(j->members[i], calls[i]);
    char who[80] = "";
    switch (j->group_size) {
        case 0: break;
        case 1: std::snprintf(who, sizeof who, "%s agrees", calls[0]); break;
        case 2: std::snprintf(who, sizeof who, "%s and %s agree", calls[0], calls[1]); break;
        case 3: std::snprintf(who, sizeof who, "%s, %s and %s agree", calls[0], calls[1], calls[2]); break;
        default:
            std::snprintf(who, sizeof who, "%s, %s, %s and %u more agree", calls[0], calls[1], calls[2],
                          j->group_size - 3);
    }
    // A positive offset means the other stations are ahead, hence "slow".
    std::snprintf(buf, size, "This station's clock looks about %s %s (%s).", amount,
                  j->offset_s > 0 ? "slow" : "fast", who);
}

void clock_notice_early_words(int64_t clock_ms, int64_t build_ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    char clock_day[16], build_day[16];
    date_utc(clock_ms, clock_day, sizeof clock_day);
    date_utc(build_ms, build_day, sizeof build_day);
    std::snprintf(buf, size,
                  "This station's clock reads %s, earlier than the day this Zevra was built (%s), so it is wrong. "
                  "Until it is set, its messages go out with no time.",
                  clock_day, build_day);
}

// Passing null takes the source away again.
void air_msg_time_set_confirmed_source(event_loop *loop, air_clock_confirmed_fn fn) {
    if (air_record *air = air_record_of(loop)) air->clock_confirmed = fn;
}

void air_msg_time_seed(event_loop *loop) {
    air_msg_time_seed_at(loop, platform_wall_ms(), platform_time_ms());
}

// Runs once per air record. The flag is set only when both the record and the station manager
// exist, so a call made too early can be repeated.
void air_msg_time_seed_at(event_loop *loop, int64_t wall_ms, uint64_t mono_ms) {
    air_record *air = air_record_of(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!air || air->msg_time_seeded || !sm) return;
    air->msg_time_seeded = true;
    seed_ctx ctx{air, wall_ms, mono_ms, 0};
    station_manager_ticked_since(sm, wall_ms - SEED_WINDOW_MS, seed_row, &ctx);
    if (ctx.rows > 0) {
        log_kv kv[] = {log_kv_i32("messages", ctx.rows)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_seen_seeded", kv, std::size(kv));
    }
}

// Places without noting the tick, so asking for times does not count as hearing the sender again.
void air_msg_time_place(msg_times *out, event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick) {
    if (out) place(out, loop, sender, has_tick, tick, false, platform_wall_ms(), platform_time_ms());
}

void air_msg_time_heard(msg_times *out, event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick,
                       bool skip_note) {
    air_msg_time_heard_at(out, loop, sender, has_tick, tick, !skip_note, platform_wall_ms(), platform_time_ms());
}

void air_msg_time_heard_at(msg_times *out, event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick,
                          bool note, int64_t wall_ms, uint64_t mono_ms) {
    if (out) place(out, loop, sender, has_tick, tick, note, wall_ms, mono_ms);
}

void air_msg_time_sweep(event_loop *loop) {
    // The build time comes in seconds and is compared with wall milliseconds.
    air_msg_time_sweep_at(loop, platform_wall_ms(), platform_time_ms(), zevra_build_epoch_s() * 1000);
}

void air_msg_time_sweep_at(event_loop *loop, int64_t wall_ms, uint64_t mono_ms, int64_t build_ms) {
    air_record *air = air_record_of(loop);
    if (!air) return;
    // Done before judging, so that a clock confirmed since the last sweep is not accused on
    // observations made before it.
    confirmed_check(air, wall_ms, mono_ms);
    clock_notice &n = air->clock;
    int r = clock_notice_judge(&n, wall_ms, mono_ms, build_ms);
    // The hook is optional; without it the notice is still tracked and logged.
    auto blocking = [loop](bool raise, const char *text) {
        const el_control_ops &ops = el_control_ops_of(loop);
        if (ops.blocking) ops.blocking(ops.ctx, raise, "clock_looks_off", text);
    };
    if (r == CLOCK_NOTICE_UP) {
        // For a clock before the build the verdict is empty, so offset and station counts are
        // logged as 0 and before_build tells the case.
        log_kv kv[] = {log_kv_i32("offset_s", n.judgement.offset_s), log_kv_u32("stations", n.judgement.group_size),
                       log_kv_u32("agree_with_us", n.judgement.agreeing), log_kv_bool("before_build", n.early)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "clock_looks_off", kv, std::size(kv));
        blocking(true, n.text);
    } else if (r == CLOCK_NOTICE_CHANGED) {
        log_kv kv[] = {log_kv_i32("offset_s", n.judgement.offset_s), log_kv_u32("stations", n.judgement.group_size),
                       log_kv_bool("before_build", n.early)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "clock_notice_changed", kv, std::size(kv));
        // Raised again under the same name to replace the text; no clearing comes in between.
        blocking(true, n.text);
    } else if (r == CLOCK_NOTICE_DOWN) {
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "clock_notice_cleared", nullptr, 0);
        blocking(false, "the station clock agrees with the stations heard");
    }
}
