/*
 * Turns an outbox row into the words the operator reads: its state, addressee, kind, reason, times
 * and history. The functions keep no state; they write into the caller's buffer and do nothing
 * when it is null or has size 0. State and reason words branch on the row's state text and share
 * target, carrier and csq_delivered, so the two agree on who has the item and whether it arrived.
 * csq_cell picks one of these texts for a list column, and csq_detail puts several into one line.
 * csq_project chooses and orders the waiting rows.
 */
#include "client/models/outbox_words.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "client/models/outbox_model.h"
#include "common/chat_marks.h"
#include "common/text.h"

namespace {

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

bool starts(const char *s, const char *p) { return std::strncmp(s, p, std::strlen(p)) == 0; }

// Joins texts into buf (cut to size - 1, always terminated): the per-frame words avoid the cost
// of formatting.
void join(char *buf, size_t size, std::initializer_list<const char *> parts) {
    // n is the length written so far. The size must be at least 1, since size - 1 would wrap at 0;
    // the callers return early for that.
    size_t n = 0;
    for (const char *p : parts) {
        const size_t len = std::strlen(p);
        // Takes the whole part if it fits, else what is left before the terminator. With size 8,
        // "With " fills 5, then "relay" would reach 10, so only 7 - 5 = 2 letters follow: "With
        // re".
        const size_t k = n + len < size - 1 ? len : size - 1 - n;
        std::memcpy(buf + n, p, k);
        n += k;
        if (n == size - 1) break;
    }
    buf[n] = '\0';
}

// The decimal text of v in tmp (room for 24).
const char *decimal(char *tmp, unsigned long long v) {
    // Digits are written backwards from the end, so the result starts somewhere inside tmp and
    // lives only as long as tmp does. The largest 64-bit value has 20 digits and fits the 23
    // places before the terminator.
    char *p = tmp + 23;
    *p = '\0';
    // The test comes after the first digit so that 0 gives "0" and not an empty text.
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v);
    return p;
}

// The row's target: a directed dst, else a directed mail_to, else dst.
const char *target(const cs_outbox_row &r) {
    if (chat_mark_directed(r.dst)) return r.dst;
    if (chat_mark_directed(r.mail_to)) return r.mail_to;
    return r.dst;
}

bool target_directed(const cs_outbox_row &r) { return chat_mark_directed(r.dst) || chat_mark_directed(r.mail_to); }

// Who carries or holds the row: "the mail server", "relay N0CCC", "net control", "a gateway", or "".
void carrier(const cs_outbox_row &r, char *buf, size_t size) {
    // The mail server case stands before the one that prints via, so its callsign is never shown.
    // "net control" alone is caught before the general role case, which would make it "a net
    // control".
    if (!r.via[0] && !r.via_role[0])
        buf[0] = '\0';
    else if (is(r.via_role, "mailserver"))
        text_copy(buf, size, "the mail server");
    else if (r.via[0])
        std::snprintf(buf, size, "%s%s%s", r.via_role, r.via_role[0] ? " " : "", r.via);
    else if (is(r.via_role, "net control"))
        text_copy(buf, size, "net control");
    else if (r.via_role[0])
        std::snprintf(buf, size, "a %s", r.via_role);
    else
        buf[0] = '\0';
}

// Copies text with its first letter in upper case.
void capitalised(const char *text, char *buf, size_t size) {
    text_copy(buf, size, text);
    // toupper is undefined for a negative char, which bytes above 127 can be; hence the cast.
    if (buf[0]) buf[0] = char(std::toupper(static_cast<unsigned char>(buf[0])));
}

struct reason_row {
    const char *error;
    const char *text;
};

// The error must match one of these texts exactly, to the last letter; any other error is shown as
// it came, with a capital first letter. "operator-canceled" is also compared in csq_state_words,
// so the two must stay the same.
const reason_row k_reasons[] = {
    {.error = "no relay volunteered yet; asking again after a growing wait",
     .text = "No relay has offered to carry it yet; asking again after a growing wait"},
    {.error = "no relay volunteered", .text = "No relay offered to carry it"},
    {.error = "relay handed off; awaiting confirmation on next contact",
     .text = "Handed to a relay; waiting to hear that it arrived"},
    {.error = "relay hand-off preempted; asking again after a growing wait",
     .text = "The relay hand-off was interrupted; asking again after a growing wait"},
    {.error = "copy left at the mailserver; asking the net to carry it over the air",
     .text = "A copy is at the mail server; asking the net to carry it over the air"},
    {.error = "operator-canceled", .text = "You stopped it"},
};

// The text is used as a printf format with the target as its one argument: a row may leave out %s,
// but must not hold a second one or any other conversion.
struct wait_row {
    const char *why;
    const char *text;  // %s: the target
};

const wait_row k_waits[] = {
    {.why = "busy", .text = "Waiting for %s (busy)"},
    {.why = "heard", .text = "Waiting to hear %s or a relay"},
    {.why = "addressee", .text = "Waiting to hear %s"},
    {.why = "relay", .text = "Waiting for a relay"},
    {.why = "relay_report", .text = "With a relay"},
    {.why = "gateway", .text = "Waiting for a gateway"},
    {.why = "mailserver", .text = "Waiting for the mail server"},
};

struct kind_row {
    const char *kind;
    const char *text;
};

// Kinds whose words depend on more than the name, such as TEXT, are handled in csq_kind_words.
// Kinds found in neither place are shown in lower case.
const kind_row k_kinds[] = {
    {.kind = "MAIL", .text = "Mail"},          {.kind = "OVERLAY", .text = "Map objects"},
    {.kind = "OPAQUE", .text = "Data"},        {.kind = "INET_RESP", .text = "Internet reply"},
    {.kind = "MAILCTL", .text = "Mail control"}, {.kind = "MAIL_BUNDLE", .text = "Mail bundle"},
};

}  // namespace

bool csq_state_waiting(const char *s) {
    // "deposited" and "held" do not count as waiting although somebody else has the item, while
    // "transferred" does. csq_project lists exactly the rows this accepts.
    return s && (is(s, "pending") || is(s, "airing") || is(s, "deferred") || is(s, "transferred"));
}

bool csq_delivered(const cs_outbox_row &r) {
    if (!is(r.state, "sent") || !target_directed(r)) return false;
    // A chat sent straight to its addressee counts as delivered without the delivered flag,
    // because no other station is named in via. A TEXT with via "N0CCC" and no flag is not
    // delivered yet, and MAIL always needs the flag. An item for everyone has failed the directed
    // test above and never counts.
    return r.delivered || ((is(r.kind, "TEXT") || is(r.kind, "RELAY_TEXT")) && !r.via[0]);
}

bool csq_own_mail_or_chat(const cs_outbox_row &r) { return r.mine && (is(r.kind, "MAIL") || is(r.kind, "TEXT")); }

// Takes a pointer so that a chat line without a row, for which outbox_model_row_of gives null,
// simply answers false.
bool csq_expired_chat(const cs_outbox_row *r) { return r && is(r->kind, "TEXT") && is(r->state, "expired"); }

void csq_state_words(const cs_outbox_row &r, char *buf, size_t size) {
    if (!buf || size == 0) return;
    char via[40];
    carrier(r, via, sizeof via);
    const char *s = r.state;
    const bool directed = target_directed(r);
    if (is(s, "draft")) {
        text_copy(buf, size, "Draft");
    } else if (is(s, "pending") || (is(s, "airing") && !(is(r.via_role, "relay") && via[0]))) {
        // An "airing" row comes here too, unless a relay has it; that case falls to the next
        // branch and names the relay.
        int tries = 0;
        char n[24];
        // A negative count would turn into a huge number in the unsigned conversion, so it is held
        // at 0. A third try reads "Trying again (3)".
        if (chat_mark_from_state(s, directed, r.attempts, &tries) == CHAT_MARK_RETRY)
            join(buf, size, {"Trying again (", decimal(n, (unsigned long long)(tries > 0 ? tries : 0)), ")"});
        else
            text_copy(buf, size, is(s, "pending") ? "Waiting its turn" : "On the air now");
    } else if (is(s, "airing")) {
        join(buf, size, {"With ", via});
    } else if (is(s, "sent")) {
        // dst is judged before mail_to, in the same order as target: when both are directed, dst
        // decides the words.
        if (chat_mark_directed(r.dst)) {
            if (csq_delivered(r))
                join(buf, size, {"Delivered to ", r.dst});
            else
                join(buf, size, {"With ", via[0] ? via : "the next station"});
        } else if (!chat_mark_directed(r.mail_to)) {
            text_copy(buf, size, "Sent to everyone");
        } else if (r.delivered) {
            join(buf, size, {"Delivered to ", r.mail_to});
        } else if (!r.via[0]) {
            text_copy(buf, size, "Waiting for a gateway");
        } else {
            join(buf, size, {"With ", via[0] ? via : "the next station"});
        }
    } else if (is(s, "failed")) {
        // An item the operator stopped also has the state "failed"; only its error text tells the
        // two apart.
        text_copy(buf, size, is(r.error, "operator-canceled") ? "Stopped" : "Not sent");
    } else if (is(s, "deferred")) {
        // A known carrier says more than the reason for waiting, so it is shown first and wait_why
        // is looked at only without one.
        if (via[0]) {
            join(buf, size, {"With ", via});
            return;
        }
        for (const wait_row &w : k_waits) {
            if (is(r.wait_why, w.why)) {
                std::snprintf(buf, size, w.text, target(r));
                return;
            }
        }
        text_copy(buf, size, "Waiting");
    } else if (is(s, "expired")) {
        text_copy(buf, size, "Gave up: it may still have arrived");
    } else if (is(s, "deposited")) {
        text_copy(buf, size, "With the mail server");
    } else if (is(s, "transferred")) {
        join(buf, size, {"With ", via[0] ? via : "a gateway station"});
    } else if (is(s, "held")) {
        join(buf, size, {"With ", via[0] ? via : "net control"});
    } else {
        // A state not known here is shown as the station wrote it, and an empty one as "?", so the
        // cell is never blank.
        text_copy(buf, size, s[0] ? s : "?");
    }
}

void csq_to_words(const cs_outbox_row &r, char *buf, size_t size) {
    if (!buf || size == 0) return;
    const char *t = target(r);
    text_copy(buf, size, (!t[0] || is(t, "0CQCQCQ")) ? "everyone (CQ)" : t);
}

void csq_kind_words(const cs_outbox_row &r, char *buf, size_t size) {
    if (!buf || size == 0) return;
    const char *k = r.kind;
    const char *prefix = "";
    // The longer prefix has to be tested first: "RELAY_TEXT" also starts with "RELAY", and cutting
    // only five letters would leave "_TEXT". Cut by six it becomes "TEXT" and reads "Carried:
    // Chat" for a directed row.
    if (starts(k, "RELAY_")) {
        k += 6;
        prefix = "Carried: ";
    } else if (starts(k, "RELAY")) {
        k += 5;
        prefix = "Carried: ";
    }
    const char *text = nullptr;
    for (const kind_row &row : k_kinds)
        if (is(k, row.kind)) text = row.text;
    // These tests come after the table and may replace its answer.
    if (is(k, "TEXT")) text = target_directed(r) ? "Chat" : "Broadcast chat";
    if (starts(k, "NET_")) text = "Net notice";
    // Covers a row without a kind and a bare "RELAY", which is empty once its prefix is cut and
    // reads "Carried: Message".
    if (!k[0]) text = "Message";
    // Declared outside the block because text may point into it until the end of the function.
    char lower[16];
    if (!text) {
        size_t i = 0;
        for (; k[i] && i < sizeof lower - 1; i++) lower[i] = char(std::tolower(static_cast<unsigned char>(k[i])));
        lower[i] = '\0';
        text = lower;
    }
    if (!prefix[0]) {
        text_copy(buf, size, text);
        return;
    }
    join(buf, size, {prefix, text});
}

void csq_reason_words(const cs_outbox_row &r, char *buf, size_t size) {
    if (!buf || size == 0) return;
    // States without a reason of their own, such as "held", keep this empty text, and csq_detail
    // then leaves out the gap before it.
    buf[0] = '\0';
    // An error text goes before anything derived from the state, whatever the state is.
    if (r.error[0]) {
        for (const reason_row &row : k_reasons) {
            if (is(r.error, row.error)) {
                text_copy(buf, size, row.text);
                return;
            }
        }
        static const char k_deposit[] = "cms deposit in flight";
        if (starts(r.error, k_deposit)) {
            // sizeof counts the terminator, so one less is the length of the prefix. "cms deposit
            // in flight: no answer" leaves "no answer" after the colon and space are skipped, and
            // reads "Leaving a copy at the mail server: No answer".
            const char *rest = r.error + sizeof k_deposit - 1;
            while (*rest == ':' || *rest == ' ') rest++;
            char cap[128];
            capitalised(rest, cap, sizeof cap);
            std::snprintf(buf, size, "Leaving a copy at the mail server%s%s", cap[0] ? ": " : "", cap);
            return;
        }
        capitalised(r.error, buf, size);
        return;
    }
    const char *s = r.state;
    // Where a name is chosen below, dst is used unless only mail_to is directed, which is the same
    // choice as target makes.
    const bool dst_dir = chat_mark_directed(r.dst), mail_dir = chat_mark_directed(r.mail_to);
    // Only a row never tried gets this reason; a pending row with attempts behind it has its count
    // in the state words.
    if (is(s, "pending") && r.attempts == 0) {
        text_copy(buf, size, "Waiting for the transmitter");
    } else if (is(s, "deferred")) {
        // Delivered rows must be caught here, before the next two branches, which word every other
        // "sent" row as unconfirmed or as sent to everyone.
        text_copy(buf, size, "Waiting for the next try");
    } else if (is(s, "sent") && csq_delivered(r)) {
        if (r.via[0])
            std::snprintf(buf, size, "Through %s %s", r.via_role[0] ? r.via_role : "station", r.via);
        else
            join(buf, size, {(dst_dir || !mail_dir) ? r.dst : r.mail_to, " acknowledged it"});
    } else if (is(s, "sent") && dst_dir) {
        if (r.via[0])
            std::snprintf(buf, size, "%s acknowledged it; %s has not confirmed yet", r.via, r.dst);
        else
            std::snprintf(buf, size, "The next station on the way acknowledged it; %s has not confirmed yet", r.dst);
    } else if (is(s, "sent")) {
        if (mail_dir && r.via[0])
            std::snprintf(buf, size, "%s acknowledged it; %s has not confirmed yet", r.via, r.mail_to);
        else if (mail_dir)
            std::snprintf(buf, size, "Asked any gateway that hears it to take it for %s", r.mail_to);
        else
            text_copy(buf, size, "A message to everyone has no acknowledgment");
    } else if (is(s, "deposited")) {
        if (r.via[0])
            std::snprintf(buf, size, "Left there by %s; a gateway delivers it when %s is heard", r.via,
                          (dst_dir || !mail_dir) ? r.dst : r.mail_to);
        else
            std::snprintf(buf, size, "A gateway delivers it when %s is heard",
                          (dst_dir || mail_dir) ? target(r) : "the addressee");
    } else if (is(s, "expired")) {
        text_copy(buf, size, "Nobody answered before its time ran out");
    } else if (is(s, "airing") && is(r.via_role, "relay")) {
        text_copy(buf, size, "Waiting for the relay to report");
    }
}

void csq_ago(int64_t time_ms, int64_t now_ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (time_ms < 1) return;
    // Times from the air may be anything: a time ahead of now, or a difference past the range
    // of the type, reads "just now" or the largest age instead of wrapping.
    if (now_ms <= time_ms) {
        text_copy(buf, size, "just now");
        return;
    }
    // time_ms is at least 1 and below now_ms here, so the difference is positive and fits.
    const uint64_t d = uint64_t(now_ms) - uint64_t(time_ms);
    // Ages are rounded down: 59999 ms reads "59 s ago" and 119999 ms "1 min ago". The day test
    // stands before the hours, which take what remains, so 86400000 ms is "1 d ago" and not "24 h
    // ago".
    char n[24];
    if (d < 5000)
        text_copy(buf, size, "just now");
    else if (d < 60000)
        join(buf, size, {decimal(n, d / 1000), " s ago"});
    else if (d < 3600000)
        join(buf, size, {decimal(n, d / 60000), " min ago"});
    else if (d >= 86400000)
        join(buf, size, {decimal(n, d / 86400000), " d ago"});
    else
        join(buf, size, {decimal(n, d / 3600000), " h ago"});
}

void csq_clock(int64_t time_ms, int64_t now_ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (time_ms < 1) return;
    const time_t t = time_t(time_ms / 1000), n = time_t(now_ms / 1000);
    struct tm a{}, b{};
    if (!localtime_r(&t, &a)) return;
    // The year is compared as well, since the day of the year alone would match the same day a
    // year earlier. If now cannot be converted, the date is shown.
    const bool today = localtime_r(&n, &b) && a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
    // strftime returns 0 when the text does not fit and leaves the buffer's content undefined, so
    // it is emptied.
    if (strftime(buf, size, today ? "%H:%M" : "%d %b %H:%M", &a) == 0) buf[0] = '\0';
}

void csq_time_tip(const cs_outbox_row &r, int64_t now_ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    // The queue time is put into queued before clock is used again for the last change. With both
    // times set the tip reads "Queued 14:05. Last change 14:07 (3 min ago)."; a time below 1 drops
    // its sentence.
    char queued[64] = "", clock[32], ago[32];
    if (r.created_ms >= 1) {
        csq_clock(r.created_ms, now_ms, clock, sizeof clock);
        std::snprintf(queued, sizeof queued, "Queued %s.", clock);
    }
    if (r.updated_ms >= 1) {
        csq_clock(r.updated_ms, now_ms, clock, sizeof clock);
        csq_ago(r.updated_ms, now_ms, ago, sizeof ago);
        std::snprintf(buf, size, "%s%sLast change %s (%s).", queued, queued[0] ? " " : "", clock, ago);
    } else {
        std::snprintf(buf, size, "%s", queued);
    }
}

void csq_history_words(const cs_outbox_row &r, int64_t now_ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    std::string out;
    char part[96];
    if (r.created_ms >= 1) {
        char ago[32];
        csq_ago(r.created_ms, now_ms, ago, sizeof ago);
        out = std::string("Queued ") + ago;
    }
    // The parts build one sentence, such as "Queued 5 min ago; tried 3 times, last 20 s ago."
    if (r.attempts >= 1) {
        std::snprintf(part, sizeof part, "%stried %d time%s", out.empty() ? "" : "; ", r.attempts,
                      r.attempts == 1 ? "" : "s");
        // Without a queue time the tries open the sentence and need the capital: "Tried 1 time."
        if (out.empty()) part[0] = char(std::toupper(static_cast<unsigned char>(part[0])));
        out += part;
    }
    if (is(r.state, "deferred") && r.updated_ms >= 1) {
        char ago[32];
        csq_ago(r.updated_ms, now_ms, ago, sizeof ago);
        out += std::string(", last ") + ago;
    }
    if (!out.empty()) out += ".";
    text_copy(buf, size, out.c_str());
}

void csq_cell(const cs_outbox_row &r, int column, int64_t now_ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    // A column outside 0 to 7 leaves the cell empty.
    buf[0] = '\0';
    switch (column) {
        case 0: csq_state_words(r, buf, size); break;
        case 1: csq_to_words(r, buf, size); break;
        case 2: std::snprintf(buf, size, "%s", r.what); break;
        case 3: csq_kind_words(r, buf, size); break;
        case 4:
            if (r.created_ms >= 1)
                csq_clock(r.created_ms, now_ms, buf, size);
            else
                text_copy(buf, size, "-");
            break;
        case 5: std::snprintf(buf, size, "%d", r.attempts); break;
        case 6: csq_reason_words(r, buf, size); break;
        case 7: std::snprintf(buf, size, "%zu", size_t(r.bytes)); break;
        default: break;
    }
}

int csq_phone_col(int phone_column) {
    // Each of the eight columns of csq_cell appears once, so the phone only reorders them: its
    // first shows the addressee (1), its second the state (0), its seventh the queue time (4). A
    // number out of range falls back to the state.
    static const int k_cols[8] = {1, 0, 2, 3, 5, 6, 4, 7};
    return phone_column >= 0 && phone_column < 8 ? k_cols[phone_column] : 0;
}

void csq_detail(const cs_outbox_row &r, int64_t now_ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    char kind[40], to[24], what[96] = "", state[64], hist[96], reason[200];
    csq_kind_words(r, kind, sizeof kind);
    csq_to_words(r, to, sizeof to);
    if (r.what[0]) std::snprintf(what, sizeof what, " \"%s\"", r.what);
    csq_state_words(r, state, sizeof state);
    csq_history_words(r, now_ms, hist, sizeof hist);
    csq_reason_words(r, reason, sizeof reason);
    // hist ends with its own full stop while state gets one here, and an empty part takes its two
    // spaces with it. A chat of 5 bytes sent directly may read: #12  Chat to N0CCC "hello", 5 B.
    // Delivered to N0CCC.  Queued 3 min ago; tried 1 time.  N0CCC acknowledged it
    std::snprintf(buf, size, "#%lld  %s to %s%s, %zu B.  %s.%s%s%s%s", (long long)r.id, kind, to, what,
                  size_t(r.bytes), state, hist[0] ? "  " : "", hist, reason[0] ? "  " : "", reason);
}

void csq_chat_mail_subject(const char *text, char *buf, size_t size) {
    if (!buf || size == 0) return;
    const char *p = text ? text : "";
    std::string words;
    int taken = 0;
    bool left_out = false;
    while (true) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) p++;
        // The end is tested before the limits, so spaces after the last word do not count as
        // something left out.
        if (!*p) break;
        const char *e = p;
        while (*e && !std::isspace(static_cast<unsigned char>(*e))) e++;
        const std::string word(p, size_t(e - p));
        // Counts the space that would join the word. Whole words are taken, up to five and 40
        // bytes together: "a b c d e f" gives "a b c d e..." because the sixth is left out.
        const size_t joined = words.size() + (words.empty() ? 0 : 1) + word.size();
        if (taken >= 5 || joined > 40) {
            left_out = true;
            break;
        }
        if (!words.empty()) words += ' ';
        words += word;
        taken++;
        p = e;
    }
    // Also reached when the first word alone is longer than 40 bytes, as words are never cut.
    if (words.empty())
        text_copy(buf, size, "Chat not delivered");
    else
        std::snprintf(buf, size, "Chat not delivered: %s%s", words.c_str(), left_out ? "..." : "");
}

int csq_project(const cs_outbox_row *rows, int count, int *out, int max) {
    if (!rows || !out || count < 1 || max < 1) return 0;
    int n = 0;
    for (int i = 0; i < count && n < max; i++)
        if (csq_state_waiting(rows[i].state)) out[n++] = i;
    // Smallest id first, whatever places evictions have given the rows. rows itself is not
    // reordered.
    std::stable_sort(out, out + n, [&](int a, int b) { return rows[a].id < rows[b].id; });
    return n;
}
