/*
 * Turns the station's JSON about the radio net and its shared map objects into two records, cs_net
 * and cs_net_objects. ROWS ties streams and answer names to small handlers, which check for errors
 * and pass the text to the net_model and net_object functions. Beside the plain state, cs_net
 * follows commands under way: asked counts the answers still owed, refusal holds the last refusal,
 * and kept holds a sent bulletin or orders text so that a refusal can give it back. These share
 * state, because a refusal may come as the command's answer or as a later notice.
 */
#include "client/models/net_model.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/map_objects_model.h"
#include "common/json.h"
#include "common/platform.h"
#include "common/text.h"

namespace {

// One JSON object's text, bounded.
struct jtext {
    // The object's text runs from b up to but not including e. Both only borrow the text, which
    // must outlive the jtext; it needs no terminator.
    const char *b;
    const char *e;
    json_value get(const char *key) const { return json_member_in(b, e, key); }
    bool has(const char *key) const { return get(key).kind != JSON_KIND_ABSENT; }
    // Numbers with their fractions dropped, booleans as 0 or 1; 0 when absent.
    int64_t i64(const char *key) const {
        const json_value v = get(key);
        // A boolean is told by its first letter, so true gives 1 and false 0.
        if (v.kind == JSON_KIND_BOOL) return v.begin[0] == 't';
        double d = 0;
        if (v.kind != JSON_KIND_NUMBER || !json_value_double(v, &d) || !std::isfinite(d)) return 0;
        // Converting a double beyond int64_t's range is undefined, so such values become 0
        // instead. The bound lies a little inside the real limit of about 9.223e18.
        if (d >= 9.2e18 || d <= -9.2e18) return 0;
        return int64_t(d);
    }
    int i32(const char *key) const { return int(i64(key)); }
    uint8_t flag(const char *key) const { return i64(key) != 0; }
    // A member that is absent or not a number leaves out untouched, so a default set by the caller
    // stands.
    bool dbl(const char *key, double *out) const {
        const json_value v = get(key);
        return v.kind == JSON_KIND_NUMBER && json_value_double(v, out);
    }
    // Emptied, then the member's text cut to the field at a character boundary when present.
    void text(const char *key, char *dst, size_t size) const {
        // Done before the lookup, so an absent or non-string member clears what the field held
        // before.
        dst[0] = '\0';
        const json_value v = get(key);
        if (v.kind != JSON_KIND_STRING) return;
        text_copy(dst, size, json_string_text(v).c_str(), size - 1, TEXT_CUT_UTF8);
    }
    net_member_set set(const char *key) const {
        const json_value v = get(key);
        if (v.kind == JSON_KIND_ABSENT) return net_member_set{};
        // A string is unescaped first; any other value is parsed from its raw text, so "3,17" and
        // [3,17] give the same set. The copy into std::string adds the terminator that
        // net_set_parse stops at.
        return net_set_parse(v.kind == JSON_KIND_STRING ? json_string_text(v).c_str() : std::string(v.begin, v.len).c_str());
    }
};

// text must not be null; the callers test it first.
jtext whole(const char *text) { return jtext{text, text + std::strlen(text)}; }

void parse_net(cs_net *m, const jtext &j) {
    // The one field that keeps its old value when the member is missing. The others are
    // overwritten either way, so a text without them resets them to 0 or empty.
    if (j.has("ncv")) j.text("ncv", m->ncv, sizeof m->ncv);
    m->self = j.flag("self");
    m->term = j.i32("term");
    m->cycle_seq = j.i32("cycle_seq");
    m->cycle_period_s = j.i32("cycle_period_s");
    m->roster_count = j.i32("roster_count");
    m->last_anchor_at = j.i64("last_anchor_at");
    j.text("net_name", m->net_name, sizeof m->net_name);
    j.text("role", m->role, sizeof m->role);
    j.text("join", m->join, sizeof m->join);
    m->edition = j.i32("edition");
    m->number = j.i32("number");
    m->join_standing = j.flag("join_standing");
    m->join_unanswered = j.flag("join_unanswered");
    m->roll_active = j.flag("roll_active");
    m->roll_seq = j.i32("roll_seq");
    m->roll_missing = j.set("roll_missing");
    m->roll_tag = j.i32("roll_tag");
    m->bulletin_round = j.i32("bulletin_round");
    m->bulletin_confirmed = j.set("bulletin_confirmed");
    m->bulletin_lacking = j.set("bulletin_lacking");
    m->bulletin_done = j.flag("bulletin_done");
    m->hold = j.flag("hold");
    j.text("net_owner", m->net_owner, sizeof m->net_owner);
    m->acting = j.flag("acting");
    m->delegated = j.flag("delegated");
    m->net_choice = j.flag("net_choice");
    char type[24];
    j.text("net_type", type, sizeof type);
    // Only this exact word sets the flag; a missing or different net_type clears it.
    m->safety_critical = std::strcmp(type, "safety_critical") == 0;
    j.text("nc_through", m->nc_through, sizeof m->nc_through);
    m->instructing = j.flag("instructing");
    m->seat_called = j.i32("seat_called");
    m->seat_direct = j.i32("seat_direct");
    m->seat_through = j.i32("seat_through");
    m->seat_missing = j.i32("seat_missing");
    m->seat_we_hear = j.i32("seat_we_hear");
    m->seat_better_hears = j.i32("seat_better_hears");
    j.text("seat_better", m->seat_better, sizeof m->seat_better);
    m->seat_advise = j.flag("seat_advise");
    m->held_kept = j.i32("held_kept");
    m->number_provisional = j.flag("number_provisional");
    m->roster_top = j.i32("roster_top");
    m->roster_asking = j.flag("roster_asking");
    m->orders_tag = j.i32("orders_tag");
    m->orders_mail_id = j.i32("orders_mail_id");
    m->orders_lacking = j.flag("orders_lacking");
    m->orders_posting = j.flag("orders_posting");
    j.text("orders_from", m->orders_from, sizeof m->orders_from);
    j.text("orders_subject", m->orders_subject, sizeof m->orders_subject);
    // Emptied before the early return, so a text without a roster array leaves no old members.
    m->roster_n = 0;
    json_walk w;
    const json_value roster = j.get("roster");
    if (roster.kind != JSON_KIND_ARRAY || !json_array_open(&w, roster)) return;
    json_value el;
    // The count is tested before the next element is read, so roster_n stops at NET_ROSTER_MAX and
    // further members are dropped. Elements that are not objects use no slot.
    while (m->roster_n < NET_ROSTER_MAX && json_array_next(&w, &el)) {
        if (el.kind != JSON_KIND_OBJECT) continue;
        const jtext r{el.begin, el.begin + el.len};
        net_member &n = m->roster[m->roster_n++];
        // The slot may still hold a member of an earlier roster.
        n = net_member{};
        r.text("cs", n.cs, sizeof n.cs);
        n.number = r.i32("number");
        n.heard_through = r.flag("heard_through");
        n.not_heard = r.flag("not_heard");
        n.left = r.flag("left");
        n.alternate = r.i32("alternate");
    }
}

// A failed request leaves the record as it was.
void on_net_resp(client_state *cs, const char *answer, const char *err) {
    if (!err && answer) net_model_apply(cs->net, answer);
}

void on_net_event(client_state *cs, const char *, const char *event) {
    if (event) net_model_apply(cs->net, event);
}

void on_net_command(client_state *cs, const char *, const char *err) { net_model_command_answer(cs->net, err); }

void on_net_asked(client_state *cs, const char *, const char *) { net_model_command_asked(cs->net); }

// The command's members as sent ("message", "subject"): what the fields held.
void kept_sent(cs_net *m, int kind, const char *args) {
    const jtext j = whole(args);
    // Held in named strings because net_model_kept_sent takes plain pointers, which must stay
    // valid until it has copied them.
    const std::string text = json_string_text(j.get("message")), subject = json_string_text(j.get("subject"));
    net_model_kept_sent(m, kind, subject.c_str(), text.c_str());
}

void on_bulletin_sent(client_state *cs, const char *args, const char *) {
    if (args) kept_sent(cs->net, NET_KEPT_BULLETIN, args);
}

void on_orders_sent(client_state *cs, const char *args, const char *) {
    if (args) kept_sent(cs->net, NET_KEPT_ORDERS, args);
}

void on_bulletin_answer(client_state *cs, const char *, const char *err) {
    net_model_kept_answer(cs->net, NET_KEPT_BULLETIN, err);
}

void on_orders_answer(client_state *cs, const char *, const char *err) {
    net_model_kept_answer(cs->net, NET_KEPT_ORDERS, err);
}

// The local time goes along as the stand-by for objects that carry no time of their own.
void on_overlay_list(client_state *cs, const char *answer, const char *err) {
    if (!err && answer) net_objects_apply_list(cs->net_objects, answer, platform_wall_ms());
}

void on_overlay_event(client_state *cs, const char *, const char *event) {
    if (event) net_object_apply(cs->net_objects, event, std::strlen(event), platform_wall_ms());
}

// Each row fills one half, either a stream with its event handler or an answer name with its
// answer handler, and leaves the other null.
const cr_row ROWS[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_net_on_resp", .on_answer = on_net_resp},
    {.stream = "net", .type = nullptr, .on_event = on_net_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_net_on_command_resp",
     .on_answer = on_net_command},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_net_on_command_asked",
     .on_answer = on_net_asked},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_net_on_bulletin_sent",
     .on_answer = on_bulletin_sent},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_net_on_orders_sent",
     .on_answer = on_orders_sent},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_net_on_bulletin_resp",
     .on_answer = on_bulletin_answer},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_net_on_orders_resp",
     .on_answer = on_orders_answer},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_overlay_on_list_resp",
     .on_answer = on_overlay_list},
    {.stream = "overlay", .type = nullptr, .on_event = on_overlay_event, .answer = nullptr, .on_answer = nullptr},
};

// The net's name is stored with the refusal, as it was when the refusal came; a later
// net_model_apply changes net_name but not this copy.
void keep_refusal(cs_net *m, const char *text) {
    text_copy(m->refusal, sizeof m->refusal, text, sizeof m->refusal - 1, TEXT_CUT_UTF8);
    text_copy(m->refusal_net, sizeof m->refusal_net, m->net_name);
}

}  // namespace

// Null when memory is short, which the caller has to test.
cs_net *net_model_create() { return new (std::nothrow) cs_net; }
void net_model_destroy(cs_net *m) { delete m; }
cs_net_objects *net_objects_create() { return new (std::nothrow) cs_net_objects; }
void net_objects_destroy(cs_net_objects *m) { delete m; }

bool net_model_register() { return cr_register("net", ROWS); }

void net_model_apply(cs_net *m, const char *text) {
    if (!m || !text) return;
    parse_net(m, whole(text));
}

void net_model_command_asked(cs_net *m) {
    if (!m) return;
    // Counts answers owed; net_model_command_answer counts them down. A text kept just now has
    // queued at 0, so the loop below spares it whether its sent handler runs before or after this.
    m->asked++;
    // One queued before this command with no refusal heard since was accepted.
    for (net_kept &k : m->kept)
        if (k.held && k.queued) k = net_kept{};
}

// Keeps one text for each of two kinds, 0 and 1. A newer text replaces the older one, even one
// given back but not yet taken.
void net_model_kept_sent(cs_net *m, int kind, const char *subject, const char *text) {
    if (!m || kind < 0 || kind > 1) return;
    net_kept &k = m->kept[kind];
    k = net_kept{};
    text_copy(k.subject, sizeof k.subject, subject ? subject : "");
    text_copy(k.text, sizeof k.text, text ? text : "");
    k.held = 1;
}

// An error marks the text to be given back; success only marks it queued, since a notice can still
// refuse it. If that notice came first, held is already 0 and this answer changes nothing.
void net_model_kept_answer(cs_net *m, int kind, const char *err) {
    if (!m || kind < 0 || kind > 1 || !m->kept[kind].held) return;
    if (err)
        m->kept[kind].back = 1, m->kept[kind].held = 0;
    else
        m->kept[kind].queued = 1;
}

// Hands a refused text out once, then null until the next refusal. The pointer leads into the
// record and is not the caller's to free; its contents last until the next text of that kind is
// sent.
const net_kept *net_model_kept_take_back(cs_net *m, int kind) {
    if (!m || kind < 0 || kind > 1 || !m->kept[kind].back) return nullptr;
    m->kept[kind].back = 0;
    return &m->kept[kind];
}

// A null err means accepted and normally clears the refusal. Example: with two commands asked, a
// refusing notice sets refusal_outlives to 2; the two accepted answers lower it to 1 and 0 and
// leave the refusal, and the next accepted one clears it.
void net_model_command_answer(cs_net *m, const char *err) {
    if (!m) return;
    if (m->asked > 0) m->asked--;
    if (!err) {
        // The station queued a command asked before its refusal came: the refusal stands.
        if (m->refusal_outlives > 0) {
            m->refusal_outlives--;
            return;
        }
        m->refusal[0] = m->refusal_net[0] = '\0';
        return;
    }
    // An empty error still has to show as a refusal, since an empty text stands for none.
    keep_refusal(m, err[0] ? err : "refused");
    // This refusal came as an answer itself, so the next accepted command may clear it.
    m->refusal_outlives = 0;
}

// Returns true when the notice was a refusal kept here, false when it does not concern the net's
// commands.
bool net_model_notice(cs_net *m, const char *code, const char *severity, const char *text) {
    const size_t n = code ? std::strlen(code) : 0;
    // 12 is the length of "net_" and "_refused" together, so the two cannot overlap: "net_refused"
    // has 11 characters and does not match. The length test also keeps code + n - 8 inside the
    // text and stops a null code.
    const bool refused =
        n >= 12 && std::strncmp(code, "net_", 4) == 0 && std::strcmp(code + n - 8, "_refused") == 0;
    const bool busy = n > 0 && std::strcmp(code, "net_bulletin_busy") == 0 && severity &&
                      std::strcmp(severity, "notice") == 0;
    if (!m || !(refused || busy)) return false;
    keep_refusal(m, text && text[0] ? text : code);
    // Other refused codes give -1: their refusal is kept, but there is no text to give back.
    const int kind = busy || std::strcmp(code, "net_bulletin_refused") == 0 ? NET_KEPT_BULLETIN
                     : std::strcmp(code, "net_orders_refused") == 0    ? NET_KEPT_ORDERS
                                                                       : -1;
    // Clearing held means the command's own answer, if it is still to come, no longer touches this
    // slot.
    if (kind >= 0 && m->kept[kind].held) m->kept[kind].back = 1, m->kept[kind].held = 0;
    // The station takes a net command (its queued answer) before it refuses it in the loop, and
    // the two may cross: the answers still owed are for commands asked before this refusal.
    m->refusal_outlives = m->asked;
    return true;
}

// Member n is bit n - 1 across two 64-bit words: 1 is bit 0 of w[0], 64 its top bit, and 65 bit 0
// of w[1].
bool net_member_in_set(const net_member_set *set, int number) {
    if (!set || number < 1 || number > 127) return false;
    const int bit = number - 1;
    return (set->w[bit / 64] >> (bit % 64)) & 1u;
}

int net_set_count(const net_member_set *set) {
    if (!set) return 0;
    return __builtin_popcountll(set->w[0]) + __builtin_popcountll(set->w[1]);
}

// Each run of digits is a number and everything else separates, so "3-5" gives 3 and 5, not a
// range. Numbers outside 1 to 127 are ignored, and null gives an empty set.
net_member_set net_set_parse(const char *text) {
    net_member_set s;
    for (const char *p = text; p && *p;) {
        if (*p < '0' || *p > '9') {
            p++;
            continue;
        }
        long long n = 0;
        while (*p >= '0' && *p <= '9') {
            // Stops growing past 999 so that a long run cannot overflow, while its digits are
            // still consumed: "12800" stops at 1280 and is then ignored as out of range.
            if (n < 1000) n = n * 10 + (*p - '0');
            p++;
        }
        if (n >= 1 && n <= 127) s.w[(n - 1) / 64] |= uint64_t(1) << ((n - 1) % 64);
    }
    return s;
}

// Moves the last object into the gap, so indexes do not stay valid across a removal. The selection
// follows its object: with 5 objects and index 4 selected, removing index 1 makes the selection 1.
void net_object_remove(cs_net_objects *m, int index) {
    if (!m || index < 0 || index >= m->count) return;
    const int last = m->count - 1;
    if (m->selected == index)
        m->selected = -1;
    else if (m->selected == last)
        m->selected = index;
    if (index != last) m->objects[index] = m->objects[last];
    m->count--;
}

// Adds, replaces or removes one object, known by origin and obj_id together; the same id from
// another origin is another object.
void net_object_apply(cs_net_objects *m, const char *obj, size_t len, int64_t now_ms) {
    if (!m || !obj) return;
    const jtext j{obj, obj + len};
    char origin[16];
    j.text("origin", origin, sizeof origin);
    if (!origin[0]) return;
    const int64_t id = j.i64("obj_id");
    int found = -1;
    for (int i = 0; i < m->count && found < 0; i++)
        if (m->objects[i].obj_id == id && std::strcmp(m->objects[i].origin, origin) == 0) found = i;
    // A tombstone for an unknown object passes -1, which net_object_remove ignores.
    if (j.i64("tombstone") != 0) {
        net_object_remove(m, found);
        return;
    }
    if (found < 0) {
        // A full table gives up the object heard longest ago, the lowest index among equals. The
        // removal lowers count, so the new object fits in the last slot.
        if (m->count >= NET_OBJECTS_MAX) {
            int oldest = 0;
            for (int i = 1; i < m->count; i++)
                if (m->objects[i].heard_ms < m->objects[oldest].heard_ms) oldest = i;
            net_object_remove(m, oldest);
        }
        found = m->count++;
    }
    net_object &o = m->objects[found];
    // An update replaces the whole object: members missing from the new text return to their
    // defaults instead of keeping old values.
    o = net_object{};
    text_copy(o.origin, sizeof o.origin, origin);
    o.obj_id = id;
    o.shape = j.i32("shape");
    // An unknown shape becomes 0 and is not moved to the nearest valid one.
    if (o.shape < 0 || o.shape > 3) o.shape = 0;
    j.dbl("lat", &o.lat);
    j.dbl("lon", &o.lon);
    j.dbl("radius_m", &o.radius_m);
    j.dbl("brg", &o.brg);
    j.dbl("rng", &o.rng);
    // The masks wrap instead of clamping: color stays in 0 to 7, so 9 becomes 1, and rings in 0 to
    // 3, so 5 becomes 1.
    o.color = j.i32("color") & 7;
    o.rings = j.i32("rings") & 3;
    o.fill = j.flag("fill");
    o.motion = j.flag("motion");
    o.crs = j.i32("crs");
    o.spd = j.i32("spd");
    o.heard_ms = j.i64("heard_ms");
    // Without this, an object with no time would count as the oldest and be the first to go from a
    // full table.
    if (o.heard_ms < 1) o.heard_ms = now_ms;
    j.text("label", o.label, sizeof o.label);
    j.text("comment", o.comment, sizeof o.comment);
    j.text("group", o.group, sizeof o.group);
    j.text("symbol", o.symbol, sizeof o.symbol);
    const json_value pts = j.get("pts");
    if (pts.kind == JSON_KIND_ARRAY) o.point_count = map_points_read(pts.begin, pts.len, o.pts, 24);
}

// Replaces the table, so an answer without an objects array leaves it empty. The selection is
// dropped because the old indexes mean nothing in the new list.
void net_objects_apply_list(cs_net_objects *m, const char *answer, int64_t now_ms) {
    if (!m || !answer) return;
    m->count = 0;
    m->selected = -1;
    json_walk w;
    const json_value arr = json_member(answer, "objects");
    if (arr.kind != JSON_KIND_ARRAY || !json_array_open(&w, arr)) return;
    json_value el;
    // Going through net_object_apply gives list elements the same rules as events: a repeated
    // object replaces the earlier one, and a list longer than the table pushes out the oldest.
    while (json_array_next(&w, &el))
        if (el.kind == JSON_KIND_OBJECT) net_object_apply(m, el.begin, el.len, now_ms);
}
