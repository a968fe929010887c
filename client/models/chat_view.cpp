/*
 * Favourites are matched by a hash over a line's kind, time, sender and text, so chat_line::ident
 * has to come from chat_ident with the same four values for the favourites filter to find it.
 * Toggling, muting and loading edit fixed arrays inside chat_marks and close gaps by shifting, so
 * the used entries stay contiguous and in order. Save and load carry them as tab-separated lines,
 * "M" for a mute and "F" for a favourite. For display, chat_line_shows decides on one line,
 * chat_order yields indexes without moving the records, and a mark number picks a row of the label
 * table.
 */
#include "client/models/chat_view.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "client/models/map_objects_air.h"
#include "common/chat_marks.h"
#include "common/text.h"

namespace {

// The receiver of a message to all stations; compared exactly, and never offered as a station to
// click.
const char *const EVERYONE = "0CQCQCQ";

const char *s_or(const char *s) { return s ? s : ""; }

// The receiver is not part of the identity, so records that differ only there count as one
// favourite.
uint64_t fav_ident(const chat_fav &f) { return chat_ident(f.kind, f.time, f.sender, f.text); }

// A text with tabs and line ends as blanks.
std::string flat(const char *s) {
    // A tab or line end left in a text would split its saved line into extra fields or lines.
    std::string out(s_or(s));
    for (char &c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

// The next tab-separated field of a line, copied to dst.
const char *field(const char *p, const char *end, char *dst, size_t size) {
    // p may equal end, which gives an empty field, and the last field returns end. A line with too
    // few tabs therefore fills its remaining fields with empty texts instead of reading into the
    // next line.
    const char *tab = static_cast<const char *>(std::memchr(p, '\t', size_t(end - p)));
    const char *stop = tab ? tab : end;
    // The temporary string supplies the NUL, since in the source the field is followed by a tab or
    // newline.
    text_copy(dst, size, std::string(p, size_t(stop - p)).c_str(), size - 1, TEXT_CUT_UTF8);
    return tab ? tab + 1 : end;
}

struct mark_row {
    const char *label;
    const char *tip;
};
// Row n - 1 belongs to mark n, so the order must follow the mark numbers and the count must match
// the 12 tested below. The row for CHAT_MARK_RETRY holds printf formats: the label takes the
// count, the tip the count and a word. The other rows are copied as they stand.
const mark_row MARKS[] = {
    {.label = "queued", .tip = "Queued: waiting for its turn to go out."},
    {.label = "on air", .tip = "On the air now."},
    {.label = "sent", .tip = "Sent. A message to everyone has no acknowledgment, so this is as far as it goes."},
    {.label = "acked", .tip = "Acknowledged: the station you addressed confirmed it."},
    {.label = "retry %d", .tip = "Not acknowledged yet: %d %s so far. The station keeps trying until the message expires."},
    {.label = "failed", .tip = "Failed: the station could not send this message."},
    {.label = "gave up", .tip = "Gave up: nobody answered in time. It may still have arrived."},
    {.label = "handed on", .tip = "Handed to another station to carry."},
    {.label = "relay wait",
     .tip = "Set aside: waiting for a station to carry this message. The station asks again after a wait and keeps the "
            "message until it expires."},
    {.label = "aborted",
     .tip = "Aborted: stopped before it was delivered. Nothing more is sent for it unless you send it again."},
    {.label = "interrupted",
     .tip = "Interrupted: the station stopped while this was on the air. It may have gone out; it waits in Drafts if "
            "you want to send it again."},
    {.label = "sent*",
     .tip = "Sent*. The next station on the way acknowledged it; the station you addressed has not confirmed yet."},
};

}  // namespace

chat_marks *chat_view_marks() {
    // One object for the whole process: every caller gets the same pointer and sees the others'
    // changes.
    static chat_marks marks;
    return &marks;
}

// A 64-bit FNV-1a hash. A null sender or text hashes like an empty one.
uint64_t chat_ident(int kind, int64_t time_ms, const char *sender, const char *text) {
    uint64_t h = 14695981039346656037ull;
    auto feed = [&h](const void *p, size_t n) {
        const unsigned char *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; i++) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    };
    unsigned char k[4], t[8];
    // Taking the bytes by shifts, lowest first, makes the hash independent of the machine's byte
    // order.
    for (int i = 0; i < 4; i++) k[i] = static_cast<unsigned char>(uint32_t(kind) >> (8 * i));
    for (int i = 0; i < 8; i++) t[i] = static_cast<unsigned char>(uint64_t(time_ms) >> (8 * i));
    feed(k, 4);
    feed(t, 8);
    if (sender) feed(sender, std::strlen(sender));
    // The separator keeps sender "AB" with text "C" apart from sender "A" with text "BC".
    const unsigned char sep = 0x1f;
    feed(&sep, 1);
    if (text) feed(text, std::strlen(text));
    return h;
}

int chat_fav_index(const chat_marks *m, uint64_t ident) {
    for (int i = 0; m && i < m->fav_count; i++)
        if (fav_ident(m->favs[i]) == ident) return i;
    return -1;
}

int chat_fav_toggle(chat_marks *m, const chat_fav *fav) {
    if (!m || !fav) return 0;
    const int at = chat_fav_index(m, fav_ident(*fav));
    if (at >= 0) {
        for (int i = at; i + 1 < m->fav_count; i++) m->favs[i] = m->favs[i + 1];
        m->fav_count--;
        return 0;
    }
    // favs[0] is the oldest, so shifting all entries down by one drops it and frees the last slot:
    // 200 held become 199, then 200 again with the new line.
    if (m->fav_count >= CHAT_FAVS_MAX) {
        for (int i = 0; i + 1 < m->fav_count; i++) m->favs[i] = m->favs[i + 1];
        m->fav_count--;
    }
    m->favs[m->fav_count++] = *fav;
    return 1;
}

bool chat_mute_has(const chat_marks *m, const char *callsign) {
    if (!m || !callsign || !callsign[0]) return false;
    for (int i = 0; i < m->mute_count; i++)
        if (strcasecmp(m->mutes[i], callsign) == 0) return true;
    return false;
}

// The result says whether the wanted state now holds, so muting a muted station or unmuting one
// that is not listed is also true. Calls match without regard to case.
bool chat_mute_set(chat_marks *m, const char *callsign, bool on) {
    if (!m || !callsign || !callsign[0]) return false;
    for (int i = 0; i < m->mute_count; i++) {
        if (strcasecmp(m->mutes[i], callsign) != 0) continue;
        if (!on) {
            for (int k = i; k + 1 < m->mute_count; k++) std::memcpy(m->mutes[k], m->mutes[k + 1], sizeof m->mutes[0]);
            m->mute_count--;
        }
        return true;
    }
    if (!on) return true;
    if (m->mute_count >= CHAT_MUTES_MAX) return false;
    text_copy(m->mutes[m->mute_count++], sizeof m->mutes[0], callsign);
    return true;
}

size_t chat_marks_save(const chat_marks *m, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    if (!m) return 0;
    size_t len = 0;
    auto put = [&](const std::string &line) {
        // Room is needed for the line and its closing NUL: "M", a tab, "N0CALL" and a newline are
        // 9 bytes, which a 10-byte buffer takes and a 9-byte one leaves out.
        if (len + line.size() + 1 > size) return false;
        std::memcpy(buf + len, line.data(), line.size());
        len += line.size();
        buf[len] = '\0';
        return true;
    };
    // Mutes go first, then favourites from the oldest; the first line that does not fit ends the
    // save.
    for (int i = 0; i < m->mute_count; i++)
        if (!put("M\t" + std::string(m->mutes[i]) + "\n")) return len;
    for (int i = 0; i < m->fav_count; i++) {
        const chat_fav &f = m->favs[i];
        if (!put("F\t" + std::to_string(f.kind) + "\t" + std::to_string(f.time) + "\t" + flat(f.sender) + "\t" +
                 flat(f.receiver) + "\t" + flat(f.text) + "\n"))
            return len;
    }
    return len;
}

void chat_marks_load(chat_marks *m, const char *text) {
    if (!m) return;
    // The text replaces what was held, so a null or empty one simply clears both lists.
    m->fav_count = 0;
    m->mute_count = 0;
    for (const char *p = text; p && *p;) {
        const char *nl = std::strchr(p, '\n');
        const char *end = nl ? nl : p + std::strlen(p);
        if (end - p >= 2 && p[0] == 'M' && p[1] == '\t') {
            char who[16];
            field(p + 2, end, who, sizeof who);
            // Goes through chat_mute_set so that empty calls, repeats and calls beyond the limit
            // are dropped.
            chat_mute_set(m, who, true);
        } else if (end - p >= 2 && p[0] == 'F' && p[1] == '\t' && m->fav_count < CHAT_FAVS_MAX) {
            char kind[24], time[32];
            chat_fav f;
            const char *q = field(p + 2, end, kind, sizeof kind);
            q = field(q, end, time, sizeof time);
            q = field(q, end, f.sender, sizeof f.sender);
            q = field(q, end, f.receiver, sizeof f.receiver);
            field(q, end, f.text, sizeof f.text);
            f.kind = std::atoi(kind);
            f.time = std::strtoll(time, nullptr, 10);
            // Repeats are skipped because chat_fav_toggle removes one entry only; a second copy
            // would keep the line a favourite after it was switched off.
            if (f.kind >= 0 && f.kind <= 2 && chat_fav_index(m, fav_ident(f)) < 0) m->favs[m->fav_count++] = f;
        }
        p = nl ? nl + 1 : end;
    }
}

int64_t chat_range_ms(int range) {
    static const int64_t MS[] = {900000, 3600000, 21600000, 86400000};
    return range >= 1 && range <= 4 ? MS[range - 1] : 0;
}

bool chat_filter_active(const chat_filter *f) {
    // The order is not tested, since sorting hides no line.
    return f && (f->station[0] || f->words[0] || f->favourites_only || f->range != 0);
}

bool chat_line_shows(const chat_filter *f, const chat_marks *m, const chat_line *l, int64_t now_ms) {
    if (!l) return false;
    const char *sender = s_or(l->sender), *receiver = s_or(l->receiver);
    // Mutes apply even without a filter, but the operator's own lines are exempt.
    if (!l->own && sender[0] && chat_mute_has(m, sender)) return false;
    if (!f) return true;
    if (f->favourites_only && chat_fav_index(m, l->ident) < 0) return false;
    const int64_t range = chat_range_ms(f->range);
    // A line without a time passes every range, and so does one dated after now_ms, its age being
    // negative.
    if (range && l->time_ms > 0 && now_ms - l->time_ms > range) return false;
    if (f->station[0] && !contains_ci(sender, f->station) && !contains_ci(receiver, f->station)) return false;
    if (f->words[0] && !contains_ci(s_or(l->text), f->words)) return false;
    return true;
}

int chat_order(const chat_filter *f, const chat_line *lines, int count, int *out) {
    if (!lines || !out || count <= 0) return 0;
    const bool by_station = f && f->order == 1;
    for (int i = 0; i < count; i++) out[i] = i;
    // Strictly "after", so equal lines are not swapped and keep their incoming order: times 30,
    // 10, 10 give the indexes 1, 2, 0.
    auto after = [&](const chat_line &a, const chat_line &b) {
        if (by_station) {
            const int c = strcasecmp(s_or(a.sender), s_or(b.sender));
            if (c) return c > 0;
        }
        return a.time_ms > b.time_ms;
    };
    for (int i = 1; i < count; i++) {
        const int v = out[i];
        int j = i - 1;
        while (j >= 0 && after(lines[out[j]], lines[v])) {
            out[j + 1] = out[j];
            j--;
        }
        out[j + 1] = v;
    }
    return count;
}

void chat_line_station(const chat_line *l, char out[16]) {
    out[0] = '\0';
    if (!l) return;
    // The other party of the line: the receiver of an own line, the sender of a received one. The
    // result stays empty for "?" and for an own line to everyone.
    const char *s = l->own ? s_or(l->receiver) : s_or(l->sender);
    if (l->own && std::strcmp(s, EVERYONE) == 0) return;
    if (std::strcmp(s, "?") == 0) return;
    text_copy(out, 16, s);
}

void chat_click_target(const chat_line *l, const char *own, char out[16]) {
    chat_line_station(l, out);
    if (own && out[0] && strcasecmp(out, own) == 0) out[0] = '\0';
}

int chat_line_stations(const chat_line *l, const char *own, char out[2][16]) {
    if (!l) return 0;
    int n = 0;
    const char *me = s_or(own);
    const char *s = s_or(l->sender), *r = s_or(l->receiver);
    if (!l->own && s[0] && std::strcmp(s, "?") != 0 && strcasecmp(s, me) != 0) text_copy(out[n++], 16, s);
    // The n == 0 test must come before out[0] is read, because nothing has been written there when
    // the sender was passed over.
    if (r[0] && std::strcmp(r, EVERYONE) != 0 && std::strcmp(r, "?") != 0 && strcasecmp(r, me) != 0 &&
        (n == 0 || strcasecmp(out[0], r) != 0))
        text_copy(out[n++], 16, r);
    return n;
}

size_t chat_reply_prefix(const char *callsign, const char *quote, int limit, int used, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    const char *name = callsign && callsign[0] && std::strcmp(callsign, "?") != 0 ? callsign : "";
    char head[64];
    std::snprintf(head, sizeof head, "Re %.47s ", name);
    const int hl = int(std::strlen(head));
    // The 4 bytes are the two quote marks, the colon and the blank. With limit 67, nothing used
    // and "Re N0CALL " (10 bytes), 53 remain for the quote.
    int budget = hl + used + 4 < limit ? limit - used - hl - 4 : 0;
    if (budget > 60) budget = 60;
    const int qn = quote ? int(std::strlen(quote)) : 0;
    int n = 0;
    if (qn > 0 && qn <= budget) {
        n = std::snprintf(buf, size, "%s\"%.*s\": ", head, qn, quote);
    } else {
        // Three bytes are set aside for "...": a budget of 53 leaves 50 for the quote itself, and
        // 10 + 50 + 3 + 4 is again 67.
        const int b = budget < 3 ? 0 : budget - 3;
        const int m = b < qn ? b : qn;
        int take = 0;
        if (m > 0) {
            // Whole characters until at least m bytes are covered; one back if that passes b.
            int prev = 0;
            while (take < m) {
                uint32_t cp;
                prev = take;
                take += int(text_utf8_next(quote + take, size_t(qn - take), &cp));
            }
            if (take > b) take = prev;
        }
        if (take > 0)
            n = std::snprintf(buf, size, "%s\"%.*s%s\": ", head, take, quote, take < qn ? "..." : "");
        else
            n = std::snprintf(buf, size, "%s%s", name, name[0] ? ": " : "");
    }
    if (n < 0) return 0;
    // snprintf returns the length it wanted, so a cut result is brought back to what buf really
    // holds.
    return size_t(n) < size ? size_t(n) : size - 1;
}

int chat_mark_for(const char *state, bool directed, int attempts, int *count) {
    int retry = 0;
    const int mark = chat_mark_from_state(state, directed, attempts, &retry);
    if (count) *count = retry;
    // Marks outside the table become 0, which the label and tip functions answer with an empty
    // text.
    return mark >= 1 && mark <= 12 ? mark : 0;
}

void chat_mark_label(int mark, int count, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (mark < 1 || mark > 12) return;
    if (mark == CHAT_MARK_RETRY)
        std::snprintf(buf, size, MARKS[mark - 1].label, count > 99 ? 99 : count);
    else
        text_copy(buf, size, MARKS[mark - 1].label);
}

void chat_mark_tip(int mark, int count, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (mark < 1 || mark > 12) return;
    if (mark == CHAT_MARK_RETRY)
        std::snprintf(buf, size, MARKS[mark - 1].tip, count, count == 1 ? "try" : "tries");
    else
        text_copy(buf, size, MARKS[mark - 1].tip);
}
