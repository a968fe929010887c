// Standing orders on the loop.
#include "daemon/nets/net_orders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "common/version.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/frames/msg_time.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_seat.h"
#include "daemon/air/slot_draw.h"
#include "daemon/nets/net_msg.h"
#include "daemon/nets/orders_rules.h"
#include "daemon/nets/seat_timing.h"
#include "daemon/air/send_submit.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/stations.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/nets.h"

namespace {

// Keeps a net's standing orders and runs the asks for documents a station lacks. Orders posted
// here and orders received both end in orders_take, which records the mail row and its one-byte
// tag, a folded CRC of the encoded mail; comparing it with the advertised tag tells whether the
// held copy is current. An owner off the seat re-posts until net control advertises that tag.
// Otherwise a member's tick waits out a fixed delay and a drawn slot, then raises the request
// fields shared with roster requests, and stands down when another station is heard asking.
constexpr size_t k_orders_max = 1000;
constexpr size_t k_subject_max = 60;
constexpr size_t k_encoded_max = 1134;
constexpr uint8_t k_orders_flags = 0x84;
constexpr uint64_t k_stand_down_ms = 60000;
// The fixed part of the wait before an ask, ahead of the drawn slot; a newly listed station that
// holds no copy skips it.
constexpr uint64_t k_ask_fixed_ms = 60000;

// The document table: what differs between the standing orders and the held-mail list.
struct doc_row {
    int category;
    const char *line_purpose;
    // Goes into roster_req_want when the ask falls due: 2 wants the orders alone, 3 the held-mail
    // list. The tick sets 1 itself when the orders join a roster request still unsent.
    uint8_t want;
    // Both documents draw with the same slot tag and bounds, so without this equal advert tags
    // would feed both draws the same entropy.
    uint32_t entropy_xor;
    bool through_request;
    bool publishes;
    bool logs_waiting;
    const char *wanted_event, *over_event, *stood_down_event;
};
// Indexed by the document number of net_doc_tick and net_doc_ask_heard, and
// mail_held_list_ask_draw takes row 1 directly, so the rows must keep their order.
const doc_row k_docs[2] = {
    {LOG_CAT_MAC, "orders_ask", 2, 0, true, true, false, "net_orders_wanted", "net_orders_await_over",
     "net_orders_ask_stood_down"},
    {LOG_CAT_MAIL, "held_list_ask", 3, 0x484C4400u, false, false, true, "mail_held_list_wanted",
     "mail_held_list_await_over", "mail_held_list_ask_stood_down"},
};

// A reason code without a row gives an empty string, so a new code in net_orders_post needs a row
// here or the operator's notice ends after its colon.
const char *refusal_text(const char *why) {
    static const struct {
        const char *why, *text;
    } k[] = {
        {"not_owner_or_net_control", "only the net's owner or the station running the net may post them"},
        {"no_net", "you are not in a net"},
        {"not_a_member", "you are not a member of the net"},
        {"length", "the orders are empty or too long"},
        {"subject_length", "the subject is too long"},
        {"net_name", "the net's name cannot be used as an address"},
        {"no_store", "the station could not store or encode them"},
        {"encode", "the station could not store or encode them"},
    };
    for (const auto &r : k)
        if (std::strcmp(r.why, why) == 0) return r.text;
    return "";
}

void log_refused(int level, const char *why, const char *from, uint8_t tag, const char *to) {
    const log_kv kv[] = {log_kv_str("why", why), log_kv_str("from", from), log_kv_u32("tag", tag),
                         log_kv_str("to", to)};
    log_write_kv(level, LOG_CAT_MAC, "net_orders_refused", kv, std::size(kv));
}

// Stations heard in the last 1800 s, held between lo and hi. With 4 and 8, two heard give 4 slots,
// six give 6 and twenty give 8; without a station database the result is lo.
uint32_t heard_slots(nets *np, int lo, int hi) {
    event_loop *loop = nets_loop(np);
    const int heard =
        event_loop_get_station_manager(loop)
            ? station_manager_heard_here_count_upto(event_loop_get_station_manager(loop),
                                                    platform_wall_ms() / 1000 - 1800, nullptr, hi)
            : 0;
    return uint32_t(std::clamp(heard, lo, hi));
}

// The owner's re-posting wait: one cycle and an even draw over the stations heard.
uint64_t post_wait_ms(nets *np, uint32_t entropy, uint32_t tries) {
    event_loop *loop = nets_loop(np);
    const uint32_t slots = heard_slots(np, 6, 12);
    const uint32_t draw = air_slot_draw(loop, entropy, slot_tag("nord"), 1500, 0, slots, SLOT_DRAW_EVEN);
    return seat_ack_wait_ms(4, tries, uint64_t(ncv_cycle_s(np)) * 1000, draw);
}

// True means the send was queued, not that it went out. The bytes must be the encoded mail
// unchanged, since receivers fold their tag from them.
bool orders_submit(nets *np, const char *to, const uint8_t *payload, size_t len, const char *word,
                   uint8_t tag) {
    event_loop *loop = nets_loop(np);
    int64_t row = -1;
    const bool queued = air_submit_client_send_id(loop, to, payload, len, 0, 0,
                                                         PAYLOAD_KIND_NET_ORDERS, nullptr, &row) == 0;
    const log_kv kv[] = {log_kv_str("net", np->state.net_name),
                         log_kv_str("to", to),
                         log_kv_u32("tag", tag),
                         log_kv_u64("bytes", len),
                         log_kv_i64("tx_id", row),
                         log_kv_bool("queued", queued)};
    log_write_kv(queued ? LOG_INFO : LOG_WARN, LOG_CAT_PROTO_TX, word, kv, std::size(kv));
    return queued;
}

// The stored orders payload when it still folds to the held tag (free() it), else null.
uint8_t *held_payload(nets *np, size_t *len) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    if (!event_loop_get_station_manager(loop) || !ns->orders_mail_id) return nullptr;
    uint8_t *p =
        station_manager_mail_payload_copy(event_loop_get_station_manager(loop), ns->orders_mail_id, len);
    // The row id alone is not enough: a copy folding to another tag would leave its receivers
    // still lacking the orders that are advertised.
    if (p && net_crc_fold(crc16(p, *len)) != ns->orders_tag) {
        std::free(p);
        return nullptr;
    }
    return p;
}

// Makes a mail that is already stored the held orders; mail_id must name its row, because later
// copies are read back through it. The word in how is "posted_by_us", "posted" or "handed", and it
// decides whether the hold below applies.
void orders_take(nets *np, const char *from, uint8_t tag, int64_t mail_id, const char *subject,
                 size_t subject_len, uint64_t now, const char *how) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    ns->orders_tag = tag;
    ns->orders_mail_id = mail_id;
    net_cs_copy(ns->orders_from, sizeof ns->orders_from, from);
    net_orders_subject_clean(subject, subject_len, ns->orders_subject, sizeof ns->orders_subject);
    T.doc[0].armed = 0;
    T.doc[0].wanted_tag = 0;
    T.doc[0].stand_down_until = 0;
    // Until net control takes up a new posting it may still advertise the previous tag, which
    // would look like orders lacking here. The hold silences the orders ask for two cycles, 600000
    // ms with a 300 s cycle. A handed copy sets no hold.
    if (std::strcmp(how, "handed") != 0) {
        T.orders_hold_until = now + 2ull * ncv_cycle_s(np) * 1000;
        if (net_is_nc(ns)) T.orders_nc_tag = tag;
    }
    // A request out for the orders ends with them, sent or not; one also for the roster keeps that.
    if (ns->roster_req_wanted) {
        if (T.roster_req_want == 2)
            ns->roster_req_wanted = 0;
        else if (T.roster_req_want == 1)
            T.roster_req_want = 0;
    }
    ns->persist_due = 1;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("from", from), log_kv_u32("tag", tag),
                         log_kv_i64("mail_id", mail_id), log_kv_str("how", how)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_orders_taken", kv, std::size(kv));
    // The view is published first: an operator told of the orders who asks for the net sees them.
    net_publish_status(np);
    if (!net_cs_equal(from, event_loop_callsign(loop))) {
        char text[200];
        std::snprintf(text, sizeof text, "Net %s: standing orders from %s%s%s (in your mail)", ns->net_name,
                      from && *from ? from : "the net", ns->orders_subject[0] ? ": " : "",
                      ns->orders_subject);
        event_loop_notify(loop, 1, "net_orders", text);
    }
}

}  // namespace

void net_orders_op(nets *np, const net_op_request *req, uint64_t now) {
    const size_t len = req->text_len;
    // A length of 0 means the command gave none, so the string is measured. An overlong length is
    // passed on as it stands, and net_orders_post refuses it before the subject is read.
    const size_t subject_len = req->subject_len ? req->subject_len : std::strlen(req->subject);
    net_orders_post(np, req->subject, subject_len, reinterpret_cast<const uint8_t *>(req->text), len, now);
}

// Checks, encodes, stores, takes and then sends the orders. True means they are stored and held
// here; whether the send was queued shows in the log.
bool net_orders_post(nets *np, const char *subject, size_t subject_len, const uint8_t *body, size_t len,
                     uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    char to[16] = "";
    net_msg_address(ns->net_name, to, sizeof to);
    const bool nc = net_is_nc(ns);
    // The first check that fails names the refusal. The last one fills packed_to, so the record
    // may be built only while this is still null.
    const char *why = nullptr;
    uint8_t packed_to[6];
    if (!ns->net_packed)
        why = "no_net";
    else if (!nc && !net_cs_equal(ns->owner, event_loop_callsign(loop)))
        why = "not_owner_or_net_control";
    else if (!nc && !ns->own_number)
        why = "not_a_member";
    else if (!body || len < 1 || len > k_orders_max)
        why = "length";
    else if (subject_len > k_subject_max)
        why = "subject_length";
    else if (!event_loop_get_station_manager(loop))
        why = "no_store";
    else if (!callsign_compress_token(to, packed_to))
        why = "net_name";
    // The record borrows the subject, body and callsign by pointer and is handed to the insert
    // after encoding, so it is declared outside the block that fills it.
    payload_mail_record m{};
    uint8_t encoded[k_encoded_max];
    int n = 0;
    if (!why) {
        m.version = 2;
        m.flags = uint8_t(k_orders_flags | (subject_len ? MAIL_F_SUBJECT : 0));
        m.to_count = 1;
        std::memcpy(m.to[0], packed_to, 6);
        m.date_s = send_mail_date_s(platform_wall_ms(), zevra_build_epoch_s());
        m.from_display = event_loop_callsign(loop);
        m.from_display_len = std::strlen(event_loop_callsign(loop));
        m.subject = subject_len ? subject : nullptr;
        m.subject_len = subject_len;
        m.body = body;
        m.body_len = uint32_t(len);
        n = payload_mail_encode(&m, encoded, sizeof encoded);
        if (n <= 0) why = "encode";
    }
    if (why) {
        log_refused(LOG_WARN, why, event_loop_callsign(loop), 0, to);
        char text[160];
        std::snprintf(text, sizeof text, "Standing orders not posted: %s", refusal_text(why));
        event_loop_notify(loop, 2, "net_orders_refused", text);
        return false;
    }
    // Taken over the encoded bytes, the same ones that are stored and sent, so held_payload and
    // the receivers arrive at the same tag.
    const uint16_t crc = crc16(encoded, size_t(n));
    const int64_t id =
        station_manager_mail_insert(event_loop_get_station_manager(loop), &m, event_loop_callsign(loop), to,
                                    crc, encoded, size_t(n), platform_wall_ms(), -1, nullptr, -1, nullptr);
    if (id < 0) {
        log_refused(LOG_WARN, "store", event_loop_callsign(loop), 0, to);
        return false;
    }
    const uint8_t tag = net_crc_fold(crc);
    net_traffic &T = ns->traffic;
    // Comes after the insert because it needs the row id, and before the sending, so the orders
    // are in force here even when the send is not queued.
    orders_take(np, event_loop_callsign(loop), tag, id, subject, subject_len, now, "posted_by_us");
    T.orders_posting = 0;
    T.orders_post_tries = 0;
    T.orders_post_next_ms = 0;
    orders_submit(np, to, encoded, size_t(n), "tx_net_orders", tag);
    // An owner off the seat depends on net control hearing the orders, so this send counts as try
    // 1 and the tick repeats it until the tag is advertised. Net control needs no such
    // confirmation.
    if (!nc) {
        T.orders_posting = 1;
        T.orders_post_tries = 1;
        T.orders_post_next_ms = now + post_wait_ms(np, tag, 0);
    }
    return true;
}

// Judges by the first recipient, the sender and the tag folded from the payload. Nothing is
// changed here; accepted orders are taken later by net_orders_stored, once they have a mail row.
bool net_orders_judge_mail(nets *np, const char *sender, const payload_mail_record *mail,
                           const uint8_t *payload, size_t len) {
    event_loop *loop = nets_loop(np);
    if (!loop || !mail) return false;
    char to[16] = "";
    if (mail->to_count > 0) callsign_decompress(mail->to[0], to, sizeof to);
    const net_orders_heard h{mail->flags, to, sender,
                             payload ? net_crc_fold(crc16(payload, len)) : uint8_t(0)};
    const char *why = net_orders_judge(&np->state, event_loop_callsign(loop), &h);
    if (!why) return true;
    // Hearing our own orders or ones already held is ordinary on a shared channel, so these two
    // are logged as information and not as warnings.
    const bool quiet = std::strcmp(why, "own") == 0 || std::strcmp(why, "already_held") == 0;
    log_refused(quiet ? LOG_INFO : LOG_WARN, why, sender ? sender : "", h.tag, to);
    return false;
}

void net_orders_stored(nets *np, const char *sender, const payload_mail_record *mail, const uint8_t *payload,
                       size_t len, int64_t mail_id, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop || !mail || !payload) return;
    const net_state *ns = &np->state;
    // Mail straight from the owner or a station known as net control counts as a new posting and
    // starts the hold in orders_take; from another sender it is a handed copy.
    const bool posted = net_cs_equal(sender, ns->owner) || net_cs_equal(sender, ns->nc_callsign) ||
                        net_cs_equal(sender, ns->followed_nc) || net_cs_equal(sender, ns->nc_through);
    char from[NET_CALL_LEN + 1];
    // The name carried in the mail wins over the sender, so a handed copy still shows who wrote
    // the orders. It comes with a length, hence the bounded copy and the added terminator.
    if ((mail->flags & MAIL_F_FROM_DISPLAY) && mail->from_display && mail->from_display_len) {
        const size_t n = std::min<size_t>(mail->from_display_len, NET_CALL_LEN);
        std::memcpy(from, mail->from_display, n);
        from[n] = '\0';
    } else {
        net_cs_copy(from, sizeof from, sender);
    }
    const bool has_subject = (mail->flags & MAIL_F_SUBJECT) && mail->subject;
    orders_take(np, from, net_crc_fold(crc16(payload, len)), mail_id, has_subject ? mail->subject : "",
                has_subject ? mail->subject_len : 0, now, posted ? "posted" : "handed");
}

void net_orders_advertised(nets *np, uint8_t tag) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    if (!ns->net_packed || net_is_nc(ns)) return;
    // Roster frames repeat the same tag, so the log line and the status update are made on a
    // change alone.
    if (tag != T.orders_nc_tag) {
        T.orders_nc_tag = tag;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("tag", tag),
                             log_kv_u32("held", ns->orders_tag)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_orders_advertised", kv, std::size(kv));
        net_publish_status(np);
    }
    // Net control advertising our tag is the confirmation that ends the owner's re-posting. Tag 0
    // stands for no orders and confirms nothing.
    if (T.orders_posting && tag && tag == ns->orders_tag) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("tag", tag),
                             log_kv_u32("sends", T.orders_post_tries)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_orders_taken_up", kv, std::size(kv));
        T.orders_posting = 0;
    }
}

bool net_orders_hand(nets *np, const char *dest) {
    event_loop *loop = nets_loop(np);
    if (!loop || !dest) return false;
    net_state *ns = &np->state;
    if (!net_orders_can_give(ns)) return false;
    size_t len = 0;
    uint8_t *p = held_payload(np, &len);
    // The mail row is gone or no longer folds to the held tag, so there is nothing that could be
    // given under that tag.
    if (!p) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_i64("mail_id", ns->orders_mail_id)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_orders_copy_gone", kv, std::size(kv));
        return false;
    }
    const bool queued = orders_submit(np, dest, p, len, "tx_net_orders_handed", ns->orders_tag);
    std::free(p);
    return queued;
}

// The try count sits above the tag byte, so a retry draws from new entropy: tag 0x2A on try 1
// gives 0x1002A.
uint32_t net_orders_ask_draw(nets *np, uint8_t tag, uint32_t tries) {
    event_loop *loop = nets_loop(np);
    return air_slot_draw(loop, (tries * 65536u) ^ tag, slot_tag("nord"), 1500, 375, heard_slots(np, 4, 8),
                         SLOT_DRAW_FLOORED);
}

// Byte b goes to bits 16 to 23 and a to the lowest byte before the row's constant is mixed in: a =
// 5 and b = 2 give 0x020005, then 0x484E4405.
uint32_t mail_held_list_ask_draw(nets *np, uint32_t a, uint32_t b) {
    event_loop *loop = nets_loop(np);
    return air_slot_draw(loop, (((b & 0xFFu) << 16) ^ (a & 0xFFu)) ^ k_docs[1].entropy_xor, slot_tag("nord"),
                         1500, 375, heard_slots(np, 4, 8), SLOT_DRAW_FLOORED);
}

// Another station's ask may bring the orders here too, so our own waits. Once our request was sent
// there is nothing left to hold back.
void net_orders_ask_heard(nets *np, const char *asker, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    if (!net_orders_lacking(ns) || net_cs_equal(asker, event_loop_callsign(loop)) || T.roster_req_sent)
        return;
    // A request for the orders alone is dropped; one that also wants the roster stays, as the
    // other station's ask does not replace it.
    if (ns->roster_req_wanted && T.roster_req_want == 2) ns->roster_req_wanted = 0;
    T.doc[0].armed = 0;
    T.doc[0].stand_down_until = now + k_stand_down_ms;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("asker", asker ? asker : ""),
                         log_kv_u32("tag", T.orders_nc_tag)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_orders_ask_stood_down", kv, std::size(kv));
}

void net_tick_orders(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    if (!ns->net_packed) return;
    if (T.orders_posting) {
        // Having become net control, or holding no orders any more, the station has nothing to
        // wait for, and the re-posting ends without a notice.
        if (net_is_nc(ns) || !ns->orders_tag) {
            T.orders_posting = 0;
            return;
        }
        // Step 1 sends again, step 2 gives up and tells the operator, and any other value waits
        // for a later tick.
        const int step = seat_ack_send_step(T.orders_post_tries, now >= T.orders_post_next_ms);
        if (step == 1) {
            size_t len = 0;
            uint8_t *p = held_payload(np, &len);
            char to[16] = "";
            if (p && net_msg_address(ns->net_name, to, sizeof to))
                orders_submit(np, to, p, len, "tx_net_orders", ns->orders_tag);
            std::free(p);
            // Counted even when the copy or the address was missing, so a lost mail row still
            // brings the re-posting to its end.
            T.orders_post_tries++;
            // The new count changes the draw, and the wait is given the re-posts made so far:
            // after the first one the count is 2, the entropy is the tag ^ 0x20000 and the tries
            // argument is 1.
            T.orders_post_next_ms =
                now + post_wait_ms(np, ns->orders_tag ^ (uint32_t(T.orders_post_tries) * 65536u),
                                   T.orders_post_tries - 1u);
        } else if (step == 2) {
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("tries", T.orders_post_tries)};
            log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_orders_not_taken_up", kv, std::size(kv));
            char text[200];
            std::snprintf(
                text, sizeof text,
                "Net %s: net control %s has not taken up your standing orders; post them again, or reach "
                "net control by callsign",
                ns->net_name, ns->nc_callsign);
            event_loop_notify(loop, 2, "net_orders_not_taken_up", text);
            T.orders_posting = 0;
        }
        // While its own orders wait to be taken up, the station does not ask for others.
        return;
    }
    if (ns->own_number && !net_is_nc(ns)) net_doc_tick(np, 0, now);
}

// One step of the ask for document d, in this order: nothing lacking, request already pending,
// standing down, arming, fixed wait, drawn slot, request raised. Many ticks pass between arming
// and the request.
void net_doc_tick(nets *np, int d, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop || d < 0 || d > 1) return;
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    net_doc_ask &A = T.doc[d];
    const doc_row &row = k_docs[d];
    const uint8_t adv = d == 0 ? T.orders_nc_tag : ns->held.advertised_tag;
    const uint8_t held = d == 0 ? ns->orders_tag : ns->held.current_tag;
    // Nothing to ask for: no advert, the copy is current, this tag was already asked for, or the
    // hold after new orders still runs. Disarming makes a later need start with a full wait.
    if (adv == 0 || adv == held || adv == A.wanted_tag || (d == 0 && now < T.orders_hold_until)) {
        A.armed = 0;
        return;
    }
    // The two documents and the roster share one set of request fields, so a pending request
    // blocks a new one. An unsent plain roster request can still take the orders along, and noting
    // the tag keeps them from being asked for twice.
    if (ns->roster_req_wanted) {
        if (d == 0 && !T.roster_req_sent && T.roster_req_want == 0) {
            T.roster_req_want = 1;
            A.wanted_tag = adv;
        }
        return;
    }
    // 0 means not standing down. Once the time is over the code goes on to arm the ask, so a new
    // wait follows and no request goes out at once.
    if (A.stand_down_until) {
        if (now < A.stand_down_until) return;
        A.stand_down_until = 0;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("tag", adv)};
        log_write_kv(LOG_INFO, row.category, row.over_event, kv, std::size(kv));
    }
    // A tag that changes during the wait starts it again with a new draw for the new document.
    if (!A.armed || A.tag != adv) {
        // A station just put on the roster without any copy has waited long enough, so it goes
        // straight to its drawn slot. The window is two cycles from listed_ms.
        const bool just_listed = !held && T.listed_ms && now - T.listed_ms < 2ull * ncv_cycle_s(np) * 1000;
        A.armed = 1;
        A.tag = adv;
        A.earliest_ms = just_listed ? now : now + k_ask_fixed_ms;
        A.slot_ms = air_slot_draw(loop, adv ^ row.entropy_xor, slot_tag("nord"), 1500, 375,
                                  heard_slots(np, 4, 8), SLOT_DRAW_FLOORED);
        A.last_ms = now;
        const log_kv kv[] = {log_kv_str("net", ns->net_name),
                             log_kv_u32("tag", adv),
                             log_kv_u32("held", held),
                             log_kv_bool("just_listed", just_listed),
                             log_kv_u64("fixed_ms", just_listed ? 0 : k_ask_fixed_ms),
                             log_kv_u32("slot_ms", A.slot_ms)};
        log_write_kv(LOG_INFO, row.category, row.wanted_event, kv, std::size(kv));
        if (row.publishes) net_publish_status(np);
        return;
    }
    // last_ms moves along during the fixed wait, so that none of this time is later taken off the
    // slot.
    if (now < A.earliest_ms) {
        A.last_ms = now;
        return;
    }
    const uint64_t elapsed = now > A.last_ms ? now - A.last_ms : 0;
    // Updated before the busy check, so time on a busy line is dropped and the slot stands still.
    // With 3000 ms left and ticks 200 ms apart, a free tick leaves 2800 and a busy one keeps it at
    // 2800.
    A.last_ms = now;
    if (net_line_busy(np, row.line_purpose, now)) return;
    // The comparison keeps the unsigned subtraction from wrapping when a late tick covers more
    // than what is left.
    A.slot_ms = elapsed >= A.slot_ms ? 0 : uint32_t(A.slot_ms - elapsed);
    if (A.slot_ms) return;
    A.armed = 0;
    ns->roster_req_wanted = 1;
    T.roster_req_want = row.want;
    T.roster_req_sent = 0;
    // Remembers the tag asked for; without it the next need check would arm again for the same
    // advert.
    A.wanted_tag = adv;
    if (row.publishes) net_publish_status(np);
}

// Takes back our ask for document d when another station is heard asking, unless our request was
// already sent.
void net_doc_ask_heard(nets *np, int d, const char *asker, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop || d < 0 || d > 1 || net_cs_equal(asker, event_loop_callsign(loop))) return;
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    if (T.roster_req_sent) return;
    if (ns->roster_req_wanted && T.roster_req_want == k_docs[d].want) ns->roster_req_wanted = 0;
    T.doc[d].armed = 0;
    // Forgetting the tag lets it be asked for again if the other station's answer is missed. Heard
    // at 100000 ms, the ask rests until 160000, then arms anew and with the fixed wait reaches its
    // slot from 220000.
    T.doc[d].wanted_tag = 0;
    T.doc[d].stand_down_until = now + k_stand_down_ms;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("asker", asker ? asker : ""),
                         log_kv_u32("tag", d == 0 ? T.orders_nc_tag : ns->held.advertised_tag)};
    log_write_kv(LOG_INFO, k_docs[d].category, k_docs[d].stood_down_event, kv, std::size(kv));
}
