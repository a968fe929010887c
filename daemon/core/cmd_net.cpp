/*
 * Turns the net verbs into requests for the event loop. The handlers made by NET_VERB share
 * net_post_op(): it copies the name and callsign, has check() test and fill the fields the
 * operation uses, asks who_may() whether this station may do it, and only then posts. Both tests
 * return an error text or null, and the first text found is sent instead of posting. A "queued"
 * reply therefore tells that the loop has the request, not that the net has changed.
 * cmd_ncv_close() posts without a request record, and cmd_get_net() only reads what the loop last
 * published.
 */
#include "daemon/core/cmd_net.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/control/zevrad_identity.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/frames/net_frame.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/nets.h"

namespace {

// The texts for arguments are used twice, by check() and as error_text in the parameter tables
// below, so a caller reads the same words from either place.
constexpr const char *kNotReady = "The station is not ready yet. Try again in a moment.";
constexpr const char *kNoMemory = "The station ran out of memory.";
constexpr const char *kNotQueued = "The station could not queue that. Try again.";
constexpr const char *kBadName = "A net name is 1 to 8 characters, A-Z and 0-9.";
constexpr const char *kNoCallsign = "Enter a callsign.";
constexpr const char *kBadRank = "The alternate rank is 0 to 3 (0 means not an alternate).";
constexpr const char *kBadPeriod = "The roll-call period is 150 to 600 seconds.";
// These limits are also written out as plain numbers in kBulletinParams and kOrdersParams, in
// descriptions and error texts. Change them together, or the help will name another limit than
// check() applies.
constexpr int kBulletinMax = 200;
constexpr int kOrdersMax = 1000;
constexpr int kSubjectMax = 60;

// Copies at most max_chars bytes and always ends dst with a zero; a null src gives an empty
// string. The size must be at least 1, because size - 1 is the last index written. With max_chars
// 8, "ABCDEFGHIJ" becomes "ABCDEFGH" and nothing reports the cut, so callers that care compare the
// length of the source themselves.
void copy_cut(char *dst, size_t size, const std::string *src, size_t max_chars) {
    size_t n = src ? std::min(src->size(), max_chars) : 0;
    if (n >= size) n = size - 1;
    if (n) std::memcpy(dst, src->data(), n);
    dst[n] = '\0';
}

// An integer member, def when absent; false when present and not a whole number in range.
bool int_in(const command_request *req, const char *name, int64_t def, int64_t lo, int64_t hi, int64_t *out) {
    if (!command_arg_find(req, name)) {
        *out = def;
        // The default is held to the range too. A caller makes a member mandatory by giving a
        // default outside it: rank uses -1 with the range 0 to 3, so a missing rank is refused.
        return def >= lo && def <= hi;
    }
    return command_arg_whole(req, name, lo, hi, out);
}

// The station holds no seat, another is net control and the net is this station's.
bool off_seat_owner(const net_status *st, const net_named_view *view, const char *own) {
    // An empty nc_callsign means that nobody holds the seat. The owner then fails this test as
    // well, since there is no net control to instruct, and who_may() words its refusal to say so.
    return !st->seated && st->nc_callsign[0] && !net_cs_equal(st->nc_callsign, own) &&
           net_cs_equal(view->net_owner, own);
}

// A callsign other than the own one on the roster and not marked left.
bool live_member(const net_named_view *view, const std::string *cs, const char *own) {
    if (!cs || cs->empty() || net_cs_equal(cs->c_str(), own)) return false;
    // The first row with the callsign decides. A member who left can still have a row, marked
    // NET_ROW_LEFT, so finding the callsign is not enough to call it a member.
    for (int i = 0; i < view->roster_count; i++)
        if (net_cs_equal(view->roster[i].callsign, cs->c_str()))
            return !(view->roster[i].flags & NET_ROW_LEFT);
    return false;
}

// Checks the request of one operation; the error text, or null when it may be posted.
const char *check(const command_request *req, uint32_t op, net_op_request *r) {
    // r arrives zeroed except for op and the cut name and callsign. The flag field has two
    // meanings: "standing" for most operations, but the net type for open and set_type, which
    // overwrite it further down.
    const bool standing = command_arg_bool(req, "standing", false);
    if (op == NET_OP_OPEN || op == NET_OP_JOIN) {
        // A longer name is refused whole rather than opened or joined cut short.
        const std::string *given = command_arg_string(req, "name");
        uint64_t packed = 0;
        // The length is taken from the request's own string, because r->name is already cut:
        // "ABCDEFGHIJ" would otherwise pass as "ABCDEFGH". The packed value is not kept; packing
        // serves here only as the test of the characters.
        if (!given || given->size() > size_t(NET_NAME_LEN) || !r->name[0] || !net_name_pack(r->name, &packed))
            return kBadName;
        // The cast to uint8_t is needed because toupper() is undefined for negative values other
        // than EOF. The reply copies the name after this step, so it shows the upper-case form
        // that was posted.
        for (char *p = r->name; *p; p++) *p = char(std::toupper(uint8_t(*p)));
        r->flag = standing;
    } else if (op == NET_OP_BULLETIN) {
        // Static because the pointer is returned and net_post_op() sends the text after check()
        // has ended.
        static char text[64];
        std::snprintf(text, sizeof text, "message: 1-%d characters", kBulletinMax);
        const std::string *m = command_arg_string(req, "message");
        // An over-long bulletin stops here, unlike over-long orders below, so text_len is 1 to 200
        // and matches the text that was copied.
        if (!m || m->empty() || m->size() > size_t(kBulletinMax)) return text;
        copy_cut(r->text, sizeof r->text, m, kBulletinMax);
        r->text_len = uint16_t(m->size());
        r->flag = standing;
    } else if (op == NET_OP_ORDERS) {
        static char text[80];
        std::snprintf(text, sizeof text, "message: 1-%d characters; subject: at most %d", kOrdersMax, kSubjectMax);
        const std::string *m = command_arg_string(req, "message");
        const std::string *s = command_arg_string(req, "subject");
        // Only a missing message is refused here. An empty one goes on with text_len 0 and is left
        // to the loop, like one that is too long.
        if (!m) return text;
        // Lengths out of range go on with their length: the loop refuses them with a notice.
        copy_cut(r->text, sizeof r->text, m, kOrdersMax);
        // The length given, not the length copied: a message of 1200 characters leaves 1000 in
        // text and 1200 in text_len. Whoever reads the request must test text_len before using it
        // to walk the text. The cap keeps a huge length from wrapping in 16 bits, where 65537
        // would turn into 1 and look valid.
        r->text_len = uint16_t(std::min<size_t>(m->size(), UINT16_MAX));
        copy_cut(r->subject, sizeof r->subject, s, kSubjectMax);
        r->subject_len = uint16_t(std::min<size_t>(s ? s->size() : 0, UINT16_MAX));
        r->flag = standing;
    } else if (op == NET_OP_REMOVE || op == NET_OP_ALTERNATE || op == NET_OP_DELEGATE) {
        // The callsign is only tested for being present. Whether it is on the roster is looked up
        // in who_may(), and there only for a removal by the seated net control.
        if (!r->callsign[0]) return kNoCallsign;
        if (op == NET_OP_ALTERNATE) {
            int64_t rank = -1;
            if (!int_in(req, "rank", -1, 0, 3, &rank)) return kBadRank;
            r->small_arg = uint8_t(rank);
        }
        r->flag = standing;
    } else {
        r->flag = standing;
        if (op == NET_OP_ROLL) {
            int64_t first = 0, last = 0;
            // Each bound is tested alone and the two are not compared. A request with only first =
            // 5 posts 5 and 0, where 0 as the last number stands for no upper end.
            if (!int_in(req, "first", 0, 0, 127, &first) || !int_in(req, "last", 0, 0, 127, &last))
                return "first / last: 0-127";
            r->small_arg = uint8_t(first);
            r->small_arg2 = uint8_t(last);
        }
    }
    // This has to come after the branches above, which put "standing" in the same flag. Only the
    // exact text "safety_critical" gives 1; a missing net_type or other text gives 0, the casual
    // type.
    if (op == NET_OP_OPEN || op == NET_OP_SET_TYPE) {
        const std::string *t = command_arg_string(req, "net_type");
        r->flag = t && *t == "safety_critical" ? 1 : 0;
    }
    if (op == NET_OP_OPEN || op == NET_OP_PERIOD) {
        int64_t p = 0;
        // Here given is also true when period_s is absent, with p = 0. Zero is accepted for open,
        // where it asks for the default, and refused for net_period, which needs a real value. The
        // gap from 1 to 149 is closed by the second test: 120 is within 0 to 600 but is refused,
        // 150 passes.
        const bool given = int_in(req, "period_s", 0, 0, 600, &p);
        if (!given || (p != 0 && p < 150) || (p == 0 && op == NET_OP_PERIOD))
            return kBadPeriod;
        r->period_s = uint16_t(p);
    }
    if (op == NET_OP_ROSTER_REQUEST) {
        int64_t n = 0;
        if (!int_in(req, "number", 0, 0, 127, &n)) return "The member number is 0 to 127 (0 means any member).";
        r->small_arg = uint8_t(n);
    }
    // The two marks are separate bits: traffic alone gives 2, need_help alone 4, both 6. Each
    // request carries both, so leaving one out posts it as not set.
    if (op == NET_OP_STATUS)
        r->small_arg = uint8_t((command_arg_bool(req, "traffic", false) ? 2 : 0) |
                               (command_arg_bool(req, "need_help", false) ? 4 : 0));
    return nullptr;
}

// Close, remove and roll are net control's (close and remove also the owner's from off the seat,
// which instructs net control); a bulletin needs a net. Read from the view the loop last published: the refusal's text,
// written into text, or null when this station may do it.
const char *who_may(zevrad_daemon *d, const command_request *req, uint32_t op, char *text, size_t size) {
    // The other operations are not judged here and go straight to the loop. A new operation that
    // needs the seat must be added to this list, or the code below is never reached for it.
    if (op != NET_OP_CLOSE && op != NET_OP_REMOVE && op != NET_OP_ROLL && op != NET_OP_BULLETIN) return nullptr;
    net_status st{};
    nets_published_status(d->net, &st);
    // The view is taken from the heap for this call, and each return after this point has to free
    // it. The messages are formatted into text first because they read names out of the view.
    auto *view = static_cast<net_named_view *>(std::malloc(sizeof(net_named_view)));
    // This text is a constant and not in the caller's buffer, so the caller must use the returned
    // pointer and not look at text.
    if (!view) return kNoMemory;
    nets_published_view(d->net, view);
    if (op == NET_OP_BULLETIN) {
        // A station in no net has nobody to send a bulletin to: refused here, not queued.
        const bool none = !view->has_net && !st.seated;
        std::free(view);
        if (!none) return nullptr;
        std::snprintf(text, size, "Your station is in no net, so there is none to send a bulletin to. Open or join a "
                                  "net first.");
        return text;
    }
    const zevrad_identity own = zevrad_identity_get(d);
    const std::string *cs = command_arg_string(req, "callsign");
    const char *verb = op == NET_OP_CLOSE ? "close" : "remove members of";
    char nc[24] = "", owner[24] = "";
    if (st.nc_callsign[0]) std::snprintf(nc, sizeof nc, " (%s)", st.nc_callsign);
    if (view->net_owner[0]) std::snprintf(owner, sizeof owner, " (%s)", view->net_owner);
    // Completes the refusal when the seat is vacant. In that case nc is empty too, so the sentence
    // reads "Only net control can call the roll of net X, and nobody holds its seat yet; try again
    // when one does."
    const char *vacant = st.nc_callsign[0] ? "" : ", and nobody holds its seat yet; try again when one does";
    const char *out = text;
    // The order of these cases matters. Having no net comes first, since the later texts use the
    // net's name. The roster test for a removal must come before the general pass for a seated
    // station, which would let it through. An owner off the seat skips the roster test, so its
    // removal is posted for a callsign this station's own copy does not show. The last case is
    // reached only by close and remove, the two that verb has words for.
    if (!view->has_net)
        std::snprintf(text, size,
                      "Your station is in no net, so there is none to %s. Open or join a net first.",
                      op == NET_OP_CLOSE    ? "close"
                      : op == NET_OP_REMOVE ? "remove anyone from"
                                            : "call the roll of");
    else if (st.seated && op == NET_OP_REMOVE && !live_member(view, cs, own.callsign))
        std::snprintf(text, size, "%.12s is not a member of net %s that net control can remove.",
                      cs ? cs->c_str() : "", view->net_name);
    else if (st.seated || (op != NET_OP_ROLL && off_seat_owner(&st, view, own.callsign)))
        out = nullptr;  // the owner off the seat has the loop instruct net control
    else if (op == NET_OP_ROLL)
        std::snprintf(text, size, "Only net control%s can call the roll of net %s%s.", nc, view->net_name,
                      vacant);
    else
        std::snprintf(text, size,
                      "Only net control%s, or the net's owner%s from off the seat, can %s net %s%s.", nc,
                      owner, verb, view->net_name, vacant);
    std::free(view);
    return out;
}

// Shares its name with the loop's net_post_op(d->loop, r); the argument types pick between them.
// The command text becomes the "type" of the reply.
void net_post_op(zevrad_daemon *d, const command_request *req, uint32_t op, const char *command) {
    if (!d->loop || !d->net) {
        command_send_error(d, kNotReady);
        return;
    }
    // Zeroed, so a field the operation does not use is posted as 0 or as an empty string.
    auto *r = static_cast<net_op_request *>(std::calloc(1, sizeof(net_op_request)));
    if (!r) {
        command_send_error(d, kNoMemory);
        return;
    }
    r->op = op;
    copy_cut(r->name, sizeof r->name, command_arg_string(req, "name"), 8);
    copy_cut(r->callsign, sizeof r->callsign, command_arg_string(req, "callsign"), 10);
    // err may point into this buffer, so it has to live until the error has been sent. The order
    // below also matters: arguments are judged before permission, so a badly formed request gets
    // the argument error even from a station that may not do the operation.
    char refusal[240];
    const char *err = check(req, op, r);
    if (!err) err = who_may(d, req, op, refusal, sizeof refusal);
    if (err) {
        std::free(r);
        command_send_error(d, err);
        return;
    }
    // Copied before posting because a successful post hands r to the loop, and r must not be
    // touched afterwards. When the post fails, r still belongs to this function and is freed here.
    char name[sizeof r->name];
    std::memcpy(name, r->name, sizeof name);
    if (net_post_op(d->loop, r) != 0) {
        std::free(r);
        command_send_error(d, kNotQueued);
        return;
    }
    ReplyObject o;
    o.str("type", command).str("status", "queued");
    // Present whenever the request had a name, whatever the verb; open and join cannot get this
    // far without one.
    if (name[0]) o.str("name", name);
    command_send_response(d, o.text());
}

// Makes a handler with the signature the command table needs. The arena is left unnamed because
// these handlers allocate nothing from it.
#define NET_VERB(fn, op, name) \
    void fn(zevrad_daemon *d, const command_request *req, arena *) { net_post_op(d, req, op, name); }
NET_VERB(cmd_net_open, NET_OP_OPEN, "net_open")
NET_VERB(cmd_net_join, NET_OP_JOIN, "net_join")
NET_VERB(cmd_net_leave, NET_OP_LEAVE, "net_leave")
NET_VERB(cmd_net_close, NET_OP_CLOSE, "net_close")
NET_VERB(cmd_net_roll, NET_OP_ROLL, "net_roll")
NET_VERB(cmd_net_bulletin, NET_OP_BULLETIN, "net_bulletin")
NET_VERB(cmd_net_orders, NET_OP_ORDERS, "net_orders")
NET_VERB(cmd_net_status, NET_OP_STATUS, "net_status")
NET_VERB(cmd_net_remove, NET_OP_REMOVE, "net_remove")
NET_VERB(cmd_net_alternate, NET_OP_ALTERNATE, "net_alternate")
NET_VERB(cmd_net_roster_request, NET_OP_ROSTER_REQUEST, "net_roster_request")
NET_VERB(cmd_net_delegate, NET_OP_DELEGATE, "net_delegate")
NET_VERB(cmd_net_recall, NET_OP_RECALL, "net_recall")
NET_VERB(cmd_net_report, NET_OP_REPORT, "net_report")
NET_VERB(cmd_net_period, NET_OP_PERIOD, "net_period")
NET_VERB(cmd_net_set_type, NET_OP_SET_TYPE, "net_set_type")
#undef NET_VERB

void cmd_ncv_close(zevrad_daemon *d, const command_request *, arena *) {
    if (!d->loop) {
        command_send_error(d, kNotReady);
        return;
    }
    net_status st{};
    nets_published_status(d->net, &st);
    // Judged from the published status, so a station without the seat gets an error at once and
    // nothing is posted.
    if (!st.seated) {
        command_send_error(d, "You are not net control of this net.");
        return;
    }
    if (ncv_post_close(d->loop) != 0) {
        command_send_error(d, kNotQueued);
        return;
    }
    ReplyObject o;
    o.str("type", "ncv_close").str("status", "closing");
    command_send_response(d, o.text());
}

void cmd_get_net(zevrad_daemon *d, const command_request *, arena *) {
    if (!d->loop || !d->net) {
        command_send_error(d, kNotReady);
        return;
    }
    // Needs neither a net nor the seat: a station in no net still gets a "net" reply, built from
    // whatever the loop published.
    net_status st{};
    nets_published_status(d->net, &st);
    net_named_view view;
    nets_published_view(d->net, &view);
    json_builder b;
    if (!json_builder_create(&b, 24576)) {
        command_send_error(d, kNoMemory);
        return;
    }
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "net");
    net_status_json(&st, &b);
    net_view_json(&view, &b);
    json_builder_object_end(&b);
    // The finished text belongs to this function and is freed after sending. A null here is
    // answered as out of memory, the same as a builder that could not be created.
    char *text = json_builder_finish(&b);
    if (!text) {
        command_send_error(d, kNoMemory);
        return;
    }
    command_send_response(d, text);
    std::free(text);
}

// Works on arrays only; given a pointer it would count wrongly without an error.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// Zero is a valid period here and means the default, while kPeriodParams below makes the value
// mandatory and check() refuses 0 there.
const command_param kOpenParams[] = {
    {.name = "name",
     .type = "string",
     .description = "Net name, 1-8 characters A-Z 0-9",
     .required = true,
     .error_text = kBadName},
    {.name = "period_s",
     .type = "int",
     .description = "Seconds between net control's anchors, 150-600 in steps of 30 (0 = the default, 300). The "
                    "anchor carries it; every member times by what it hears",
     .default_value = "0"},
    {.name = "net_type",
     .type = "string",
     .description = "casual (the default): nothing is said twice. safety_critical: members repeat and relay so "
                    "that every member is reached, at the cost of air time",
     .default_value = "casual",
     .values = "casual|safety_critical"},
};
const command_param kJoinParams[] = {
    {.name = "name", .type = "string", .description = "Net name to join", .required = true, .error_text = kBadName},
    {.name = "standing",
     .type = "bool",
     .description = "Join this net whenever it is heard (persists)",
     .default_value = "false"},
};
// The callsign is optional and check() does not test it for this verb. Without one, the request
// goes out with an empty callsign and no successor is named.
const command_param kLeaveParams[] = {
    {.name = "callsign",
     .type = "string",
     .description = "Net control only: the member named to take over (the goodbye anchor names it; it claims at "
                    "once, the others give it a head start)"},
};
const command_param kRollParams[] = {
    {.name = "first",
     .type = "int",
     .description = "First member number called (0 = the lowest on the roster)",
     .default_value = "0"},
    {.name = "last", .type = "int", .description = "Last member number called (0 = all)", .default_value = "0"},
};
const command_param kBulletinParams[] = {
    {.name = "message",
     .type = "string",
     .description = "The bulletin text: aired to the net, then a receipt roll; re-aired once for whoever lacks it. "
                    "From a member, net control takes it up and does the same",
     .required = true,
     .error_text = "message: 1-200 characters"},
};
const command_param kOrdersParams[] = {
    {.name = "message",
     .type = "string",
     .description = "The standing orders' text, 1-1000 characters. Sent to the net once as mail with the "
                    "standing-orders tag and kept by every member; a station that joins later is handed the "
                    "current copy",
     .required = true,
     .error_text = "message: 1-1000 characters; subject: at most 60"},
    {.name = "subject", .type = "string", .description = "A subject line, at most 60 characters"},
};
const command_param kStatusParams[] = {
    {.name = "traffic",
     .type = "bool",
     .description = "Check in as 'has traffic for the net'",
     .default_value = "false"},
    {.name = "need_help",
     .type = "bool",
     .description = "Check in as 'needs help reaching someone'",
     .default_value = "false"},
};
const command_param kRemoveParams[] = {
    {.name = "callsign",
     .type = "string",
     .description = "Member to take off the roster",
     .required = true,
     .error_text = kNoCallsign},
};
const command_param kAlternateParams[] = {
    {.name = "callsign",
     .type = "string",
     .description = "Member to rank as an alternate",
     .required = true,
     .error_text = kNoCallsign},
    {.name = "rank",
     .type = "int",
     .description = "1-3 = alternate rank (1 claims first); 0 = not an alternate",
     .required = true,
     .error_text = kBadRank},
};
// Members are asked by number, not by callsign; check() takes 0 to 127 and puts the number in
// small_arg.
const command_param kRosterRequestParams[] = {
    {.name = "number",
     .type = "int",
     .description = "The member asked, by member number (0 = any member: the lowest-numbered one in earshot "
                    "answers)",
     .default_value = "0"},
};
const command_param kDelegateParams[] = {
    {.name = "callsign",
     .type = "string",
     .description = "The member handed the job of net control",
     .required = true,
     .error_text = kNoCallsign},
};
const command_param kPeriodParams[] = {
    {.name = "period_s",
     .type = "int",
     .description = "Seconds between net control's anchors from now on, 150-600 in steps of 30",
     .required = true,
     .error_text = kBadPeriod},
};
const command_param kTypeParams[] = {
    {.name = "net_type",
     .type = "string",
     .description = "casual, or safety_critical (members repeat and relay)",
     .required = true,
     .values = "casual|safety_critical"},
};

// The verb's name gives both the command text and the handler: VERB(net_roll, ...) becomes
// "net_roll" and cmd_net_roll. A new verb therefore needs a NET_VERB line with the matching
// function name.
#define VERB(n, h, p)                                                                                   \
    {.name = #n, .help = h, .category = "radio", .handler = cmd_##n, .params = p, .param_count = COUNT(p), \
     .role = ROLE_OPERATOR}
// For verbs without parameters, since COUNT needs a real array.
#define VERB0(n, h) {.name = #n, .help = h, .category = "radio", .handler = cmd_##n, .role = ROLE_OPERATOR}

const command_descriptor kNetCommands[] = {
    {.name = "get_net",
     .help = "Current vNCV net-control state (who anchors, term, cycle, roster). ncv empty = pure-peer (no net "
             "control known).",
     .category = "query",
     .handler = cmd_get_net},
    {.name = "ncv_close",
     .help = "Surrender the vNCV net-control role: key one NET/CLOSING so a successor steps up promptly, then go "
             "silent. Error when not holding the role.",
     .category = "radio",
     .handler = cmd_ncv_close},
    VERB(net_open, "Open a Virtual Net: this station becomes its net control and member 1.", kOpenParams),
    VERB(net_join, "Ask to be listed in a Virtual Net; confirmed when the roster names us.", kJoinParams),
    VERB(net_leave,
         "Leave the net (a net control steps down, optionally naming a successor; the net goes on).",
         kLeaveParams),
    VERB0(net_close,
          "Close the net: members drop out. Net control, or the net's owner from off the seat (it instructs net "
          "control)."),
    VERB(net_roll, "Call the roll (net control only).", kRollParams),
    VERB(net_bulletin, "Send a bulletin every member must have (net control or any member).", kBulletinParams),
    VERB(net_orders,
         "Post the net's standing orders, replacing any before (the net's owner, or the station running the net).",
         kOrdersParams),
    VERB(net_status, "Set the status marks the next check-in carries.", kStatusParams),
    VERB(net_remove,
         "Remove a member from the roster (net control, or the net's owner from off the seat); its number is kept "
         "for its return.",
         kRemoveParams),
    VERB(net_alternate,
         "The net's owner names who stands in for it, in order, if the net loses it (a split, the owner off the "
         "air): alternates claim the seat first; with none in earshot the members elect as usual.",
         kAlternateParams),
    VERB(net_roster_request,
         "Ask a member of the net for its whole roster (one frame); the answer comes as one directed message and "
         "fills in this station's copy.",
         kRosterRequestParams),
    VERB(net_delegate,
         "The net's owner hands the job of net control to a member and stays owner: that member runs the net "
         "(anchor, roster, roll calls) and keeps the seat when it hears the owner, until net_recall.",
         kDelegateParams),
    VERB0(net_recall, "The net's owner takes the job of net control back from the station running the net."),
    VERB0(net_report,
          "The net's owner, off the seat, asks the station running the net to mail it the net's state: who runs "
          "it, the roster, the last roll call, the alternates, the mail held for members and the cycle."),
    VERB(net_period,
         "Change the net's cycle (the owner, or the station running the net by its wish). The owner off the seat "
         "instructs net control.",
         kPeriodParams),
    VERB(net_set_type,
         "Change the net's type (the owner, or the station running the net by its wish). The owner off the seat "
         "instructs net control.",
         kTypeParams),
};

#undef VERB
#undef VERB0

}  // namespace

int cmd_net_register(command_registry *r) {
    int rc = -1;
    // The loop variable must stay a reference: the registry is given the address of each
    // descriptor, and a copy would be gone after its turn. The table itself lasts as long as the
    // program.
    for (const auto &desc : kNetCommands) rc = command_registry_add(r, &desc);
    return rc;
}
