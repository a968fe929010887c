// Net membership questions and the named net view.
#include "daemon/nets/net_view.h"

#include <strings.h>

#include <cstring>

#include "common/json.h"
#include "daemon/frames/callsign.h"
#include "daemon/nets/seat_timing.h"
#include "daemon/stationdb/links.h"

namespace {

// An empty or null first argument matches nothing, so two unset callsigns don't count as equal. A
// record field left empty, such as nc_callsign with no net control known, therefore matches no
// sender.
bool same_cs(const char *a, const char *b) { return a && b && *a && strcasecmp(a, b) == 0; }

// A nonzero packed name is the test for a named net. Null gives false, so a caller that asks this
// first may go on to read the record.
bool has_net(const net_state *ns) { return ns && ns->net_packed != 0; }

// Keeps the last byte for the terminator: a 16 byte field takes at most 15 bytes of src. The size
// must be at least 1, since size - 1 would wrap at 0.
void copy_cut(char *dst, size_t size, const char *src) {
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

// Without a named net the answer is false even when nc_callsign is filled in.
bool net_is_net_control_cs(const net_state *ns, const char *callsign) {
    return has_net(ns) && same_cs(ns->nc_callsign, callsign);
}

// The row's flags are not looked at, so a station that has left still counts here, unlike in
// net_addressee_in_net. The net control is compared on its own because it may have no row.
bool net_is_member_cs(const net_state *ns, const char *callsign) {
    if (!has_net(ns) || !callsign || !*callsign) return false;
    return net_roster_find_c(ns, callsign) != nullptr || same_cs(ns->nc_callsign, callsign);
}

// The hold ends at its deadline: at now_ms equal to roll_hold_until it is already over.
// nets_publish_holds applies the same number-or-left condition, so the two must change together.
bool net_roll_hold(const net_state *ns, uint64_t now_ms) {
    return ns && now_ms < ns->roll_hold_until && (ns->own_number != 0 || ns->roll_hold_left);
}

// Multiplying before halving keeps the half cycle in whole milliseconds: a 60 s cycle gives 60000
// * 7 / 2 = 210000 ms in a named net and 150000 ms otherwise.
uint64_t net_vacancy_ms(const net_state *ns) {
    const uint64_t cycle_ms = uint64_t(net_cycle_s(ns)) * 1000;
    return has_net(ns) ? cycle_ms * 7 / 2 : cycle_ms * 5 / 2;
}

bool net_nc_alive(const net_state *ns, uint64_t now_ms) {
    return seat_nc_vacant(now_ms, net_vacancy_ms(ns), ns->nc_heard_ms, ns->roll_active, 0) == 0;
}

// The order matters. The seat holder is answered before the number is looked at, so it runs a
// cycle even without one, and a running roll answers before the heartbeat times, which may still
// be 0. Both times must be set before net_nc_alive is asked, so that a net control not yet heard
// starts no cycle.
bool net_member_cycle_running(const net_state *ns, uint64_t now_ms) {
    if (!has_net(ns)) return false;
    if (net_is_nc(ns)) return true;
    if (ns->own_number == 0) return false;
    if (ns->roll_active) return true;
    return ns->nc_anchor_ms != 0 && ns->nc_heard_ms != 0 && net_nc_alive(ns, now_ms);
}

// The tests run from the most specific reason to the broadest, and the first that holds sets
// *reason. This station must itself be in the net, by number or by holding the seat, before any of
// them counts.
bool net_addressee_in_net(const net_state *ns, const char *own_callsign, const char *callsign,
                          station_manager *sm, uint32_t window_s, int64_t now_s, const char **reason) {
    (void)now_s;
    // Set before the early returns, so that each false answer leaves an empty word and not the
    // caller's old pointer.
    if (reason) *reason = "";
    if (!callsign || !*callsign || same_cs(own_callsign, callsign) || callsign_str_is_reserved(callsign)) return false;
    if (!has_net(ns) || (ns->own_number == 0 && !net_is_nc(ns))) return false;
    // A row marked left does not decide the matter: the callsign may still pass as net control, as
    // another radio of a member, or through the safety-critical rule.
    const net_roster_row *row = net_roster_find_c(ns, callsign);
    if ((row && !(row->flags & NET_ROW_LEFT)) || same_cs(ns->nc_callsign, callsign)) {
        if (reason) *reason = "roster";
        return true;
    }
    if (sm && ns->roster_count > 0) {
        // Holds pointers into the record, not copies, so the list is good only while the roster
        // stays unchanged, here for the length of the call.
        const char *candidates[NET_ROSTER_MAX];
        int n = 0;
        for (int i = 0; i < ns->roster_count && n < NET_ROSTER_MAX; i++)
            if (!(ns->roster[i].flags & NET_ROW_LEFT)) candidates[n++] = ns->roster[i].callsign;
        // The net control is added by name because it may have no row, and only while a slot is
        // left in the array.
        if (ns->nc_callsign[0] && n < NET_ROSTER_MAX) candidates[n++] = ns->nc_callsign;
        char by[16];
        if (n > 0 && station_manager_link_other_radio_by(sm, callsign, candidates, n, window_s, by, sizeof by)) {
            if (reason) *reason = "member_other_radio";
            return true;
        }
    }
    // In a safety-critical net any other unreserved callsign counts, even one with no row. Tested
    // last, so that the reason names the roster or the other radio where one of those applies.
    if (ns->safety_critical) {
        if (reason) *reason = "safety_critical_net";
        return true;
    }
    return false;
}

void net_view_fill(const net_state *ns, bool listen_only, uint64_t now_ms, net_named_view *v) {
    // Fields not assigned below, such as roll_seq, bulletin_round, net_choice and held_kept, stay
    // 0 or false, and net_view_json writes several of them as they are. A new field thus starts as
    // zero until it is filled here.
    std::memset(v, 0, sizeof *v);
    const bool net = has_net(ns);
    const bool nc = ns->seat_standing == NET_SEAT_HOLDING;
    copy_cut(v->net_name, sizeof v->net_name, ns->net_name);
    // Listen-only outranks the seat, so a station holding it still shows as listener. A held seat
    // without a named net shows "none". A number merely asked for is enough for "member".
    if (listen_only) v->role = "listener";
    else if (nc) v->role = net ? "net_control" : "none";
    else if (net) v->role = (ns->own_number || ns->asked_number) ? "member" : "bystander";
    else v->role = "none";
    v->edition = ns->edition;
    v->number = ns->own_number;
    // Until a number is its own, a member shows the one it asked for: own 0 and asked 5 shows 5,
    // with the provisional mark of the asked number. A seat holder without a number shows 0.
    if (v->number == 0 && !net_is_nc(ns)) v->number = ns->asked_number;
    v->number_provisional = ns->own_number ? ns->own_number_provisional : ns->asked_number_provisional;
    for (int i = 0; i < ns->roster_count && i < NET_ROSTER_MAX; i++) {
        copy_cut(v->roster[i].callsign, sizeof v->roster[i].callsign, ns->roster[i].callsign);
        v->roster[i].number = ns->roster[i].number;
        v->roster[i].flags = ns->roster[i].flags;
    }
    v->roster_count = ns->roster_count;
    v->roll_active = ns->roll_active;
    v->hold = net_roll_hold(ns, now_ms);
    copy_cut(v->join, sizeof v->join, ns->join_name);
    v->join_standing = ns->join_standing;
    // True from the seventh try on; six tries still count as waiting.
    v->join_unanswered = ns->join_tries > 6;
    copy_cut(v->net_owner, sizeof v->net_owner, ns->owner);
    // With no net control named these stay false and empty from the clearing above, so an old
    // acting mark in the record does not show.
    if (net && ns->nc_callsign[0]) {
        v->acting = ns->acting;
        v->delegated = ns->acting && ns->seat_delegated;
        copy_cut(v->nc_through, sizeof v->nc_through, ns->nc_through);
    }
    v->has_net = net;
    v->safety_critical = ns->safety_critical;
    v->held_kept_shown = net && !net_is_nc(ns);
    v->roster_top = ns->roster_top;
    v->roster_asking = ns->roster_req_wanted;
    v->orders_tag = ns->orders_tag;
    v->orders_mail_id = ns->orders_mail_id;
    copy_cut(v->orders_from, sizeof v->orders_from, ns->orders_from);
    copy_cut(v->orders_subject, sizeof v->orders_subject, ns->orders_subject);
    // The reach figures belong to the seat holder's judged roll; for others they stay zero and
    // net_view_json leaves their keys out.
    v->reach_shown = net_is_nc(ns) && ns->reach.made;
    if (v->reach_shown) v->reach = ns->reach;
}

// Appends to an object the caller has opened and will close, as net_view_json_text does. Some keys
// depend on the view, so a reader must not count on finding them all.
void net_view_json(const net_named_view *v, json_builder *b) {
    json_builder_add_string(b, "net_name", v->net_name);
    json_builder_add_string(b, "role", v->role ? v->role : "none");
    json_builder_add_int(b, "edition", v->edition);
    json_builder_add_int(b, "number", v->number);
    json_builder_add_key(b, "roster");
    json_builder_array_start(b);
    for (int i = 0; i < v->roster_count; i++) {
        const net_view_row &r = v->roster[i];
        json_builder_object_start(b);
        json_builder_add_string(b, "cs", r.callsign);
        json_builder_add_int(b, "number", r.number);
        json_builder_add_bool(b, "heard_through", r.flags & NET_ROW_HEARD_THROUGH);
        json_builder_add_bool(b, "not_heard", r.flags & NET_ROW_NOT_HEARD);
        json_builder_add_bool(b, "left", r.flags & NET_ROW_LEFT);
        // Bits 3 and 4 of the flags hold the alternate's rank, 0 to 3: flags 0x10 give 16 >> 3 =
        // 2.
        json_builder_add_int(b, "alternate", (r.flags >> 3) & 3);
        json_builder_object_end(b);
        json_builder_append_comma(b);
    }
    json_builder_array_end(b);
    json_builder_append_comma(b);
    json_builder_add_bool(b, "roll_active", v->roll_active);
    json_builder_add_int(b, "roll_seq", v->roll_seq);
    json_builder_add_string(b, "roll_missing", "");
    json_builder_add_int(b, "roll_tag", v->roll_tag);
    json_builder_add_bool(b, "hold", v->hold);
    json_builder_add_int(b, "bulletin_round", v->bulletin_round);
    json_builder_add_string(b, "bulletin_confirmed", "");
    json_builder_add_string(b, "bulletin_lacking", "");
    json_builder_add_int(b, "bulletin_done", v->bulletin_done);
    json_builder_add_string(b, "join", v->join);
    json_builder_add_bool(b, "join_standing", v->join_standing);
    json_builder_add_bool(b, "join_unanswered", v->join_unanswered);
    json_builder_add_string(b, "net_owner", v->net_owner);
    json_builder_add_bool(b, "acting", v->acting);
    json_builder_add_bool(b, "delegated", v->delegated);
    json_builder_add_bool(b, "net_choice", v->net_choice);
    json_builder_add_string(b, "nc_through", v->nc_through);
    // The type of this value varies: a string in a named net, the boolean false without one.
    if (v->has_net) json_builder_add_string(b, "net_type", v->safety_critical ? "safety_critical" : "casual");
    else json_builder_add_bool(b, "net_type", false);
    json_builder_add_bool(b, "instructing", v->instructing);
    if (v->held_kept_shown) json_builder_add_int(b, "held_kept", v->held_kept);
    json_builder_add_bool(b, "number_provisional", v->number_provisional);
    json_builder_add_int(b, "roster_top", v->roster_top);
    json_builder_add_int(b, "roster_asking", v->roster_asking);
    json_builder_add_int(b, "orders_tag", v->orders_tag);
    // The mail id is written only beside a nonzero tag, so clients see no id when no orders are
    // held.
    if (v->orders_tag) json_builder_add_int64(b, "orders_mail_id", v->orders_mail_id);
    json_builder_add_string(b, "orders_from", v->orders_from);
    json_builder_add_string(b, "orders_subject", v->orders_subject);
    json_builder_add_string(b, "orders_lacking", "");
    json_builder_add_bool(b, "orders_posting", v->orders_posting);
    if (v->reach_shown) {
        const net_reach &r = v->reach;
        json_builder_add_int(b, "seat_called", r.called);
        json_builder_add_int(b, "seat_direct", r.direct);
        json_builder_add_int(b, "seat_through", r.through);
        json_builder_add_int(b, "seat_missing", r.missing);
        json_builder_add_int(b, "seat_we_hear", r.we_hear);
        json_builder_add_string(b, "seat_better", r.better);
        json_builder_add_int(b, "seat_better_hears", r.better_hears);
        json_builder_add_bool(b, "seat_advise", r.advise);
    }
}

std::string net_view_json_text(const net_named_view *v) {
    json_builder b;
    // The starting size grows with the roster: 10 rows give 4096 + 1280 = 5376 bytes.
    json_builder_create(&b, 4096 + size_t(v->roster_count) * 128);
    json_builder_object_start(&b);
    net_view_json(v, &b);
    json_builder_object_end(&b);
    const char *text = json_builder_finish(&b);
    // Copied before the builder is freed; a null result becomes an empty string, not "{}".
    std::string out = text ? text : "";
    json_builder_free(&b);
    return out;
}
