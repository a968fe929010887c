/*
 * Works out the composer's limits and puts them into words for the operator. cs_fit_text fills a
 * fit_result that cs_fit_notice turns into a notice, the two over-limit texts report how many
 * bytes must go, and cpath_words picks one route sentence from the facts it is given, using
 * cpath_heard_ago for the age. Byte counts in the messages pass through cs_grouped. Nothing is
 * kept between calls.
 */
#include "client/models/compose_checks.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"

namespace {

// The range of UTF-8 bytes that continue a character; a cut in front of one would split that
// character.
bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Moves a cut back until the byte after it starts a character.
size_t char_cut(const char *s, size_t cut) {
    while (cut > 0 && continuation(static_cast<unsigned char>(s[cut]))) cut--;
    // A cut of 1 in a two-byte character moves back to 0, so the whole character is left out. The
    // loop reads s[cut], so cut must not lie beyond the terminator.
    return cut;
}

std::string grouped(uint64_t v) {
    char buf[32];
    cs_grouped(v, buf, sizeof buf);
    return buf;
}

}  // namespace

// Puts a comma before a digit when the number of digits still to come, itself included, is a
// multiple of three: 1234567 has 7 digits, so commas go before places 1 and 4, giving 1,234,567.
// The largest value needs 20 digits, 6 commas and the terminator, which fits out.
void cs_grouped(uint64_t v, char *buf, size_t size) {
    char digits[24], out[32];
    const int n = std::snprintf(digits, sizeof digits, "%" PRIu64, v);
    size_t k = 0;
    for (int i = 0; i < n; i++) {
        if (i > 0 && (n - i) % 3 == 0) out[k++] = ',';
        out[k++] = digits[i];
    }
    out[k] = '\0';
    text_copy(buf, size, out);
}

void cs_fit_text(fit_result *r, char *dst, size_t capacity, const char *text, const char *tail) {
    fit_result res;
    const size_t tn = text ? std::strlen(text) : 0, ln = tail ? std::strlen(tail) : 0;
    res.total = tn + ln;
    // With no room even for a terminator nothing is written, and the result still reports all
    // bytes as left out. Empty input counts as fitted here.
    if (capacity == 0 || !dst) {
        res.left_out = res.total;
        res.fitted = res.total == 0;
        if (r) *r = res;
        return;
    }
    // One byte is kept for the terminator. With capacity 10, a text of 6 and a tail of 5, room is
    // 9: the text goes in whole, 3 bytes of the tail follow, and 2 are left out.
    const size_t room = res.total < capacity - 1 ? res.total : capacity - 1;
    size_t copied;
    if (tn <= room) {
        if (tn) std::memcpy(dst, text, tn);
        size_t take = room - tn;
        // Only a shortened tail needs the cut moved; a whole one ends at its terminator.
        if (take < ln) take = char_cut(tail, take);
        if (take) std::memcpy(dst + tn, tail, take);
        copied = tn + take;
    } else {
        // The text alone is too long, so the tail is dropped entirely. Here text is longer than
        // room, which keeps the byte read by char_cut inside it.
        copied = char_cut(text, room);
        std::memcpy(dst, text, copied);
    }
    dst[copied] = '\0';
    res.copied = copied;
    res.left_out = res.total - copied;
    res.fitted = copied == res.total;
    if (r) *r = res;
}

int cs_fit_notice(const fit_result *r, const char *what, char *buf, size_t size) {
    if (buf && size) buf[0] = '\0';
    // The buffer is emptied before this test, so a caller that shows it regardless never sees an
    // old notice.
    if (!r || r->left_out == 0) return 0;
    if (buf && size)
        std::snprintf(buf, size,
                      "%s is longer than the editor holds: the last %s bytes were left out (%s bytes are here). Edit "
                      "it, or cut what you do not need.",
                      what && what[0] ? what : "The text", grouped(r->left_out).c_str(), grouped(r->copied).c_str());
    return 1;
}

// Compares first because the sizes are unsigned: a plain subtraction would wrap to a huge number
// for a body under the limit.
size_t cs_body_over(size_t length, size_t limit) { return length > limit ? length - limit : 0; }

void cs_body_over_text(size_t length, size_t limit, char *buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = '\0';
    if (length <= limit) return;
    std::snprintf(buf, size,
                  "The text is %s bytes; one mail holds %s. Cut %s bytes to send it, or send the text as an "
                  "attachment.",
                  grouped(length).c_str(), grouped(limit).c_str(), grouped(length - limit).c_str());
}

void cs_burst_over_text(int64_t compressed, int64_t largest, char *buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = '\0';
    // A negative largest gives no message. Past this line both values are non-negative and
    // compressed is the larger, so the casts to unsigned keep their values.
    if (compressed <= largest || largest < 0) return;
    std::snprintf(buf, size,
                  "The mail is %s bytes after compression; one transmission carries at most %s (%s bytes over). Cut "
                  "the text or drop an attachment.",
                  grouped(uint64_t(compressed)).c_str(), grouped(uint64_t(largest)).c_str(),
                  grouped(uint64_t(compressed - largest)).c_str());
}

// A change matters only once the mail was sent; an unsent mail gives 0 either way.
int cs_send_after(bool sent, bool changed_since) { return !sent ? 0 : changed_since ? 2 : 1; }

const char *cs_send_queued_text() { return "Mail queued: see Waiting to send."; }

bool cs_send_needs_everyone_ok(const char *field, const char *destination, bool confirmed) {
    if (confirmed) return false;
    // One character that is not a separator means the operator typed an address, so no question is
    // asked. A field such as " , " counts as empty, and so does a null one.
    for (const char *p = field; p && *p; p++)
        if (!std::strchr(", ;\t\n\r", *p)) return false;
    return !destination || !destination[0] || std::strcmp(destination, "0CQCQCQ") == 0;
}

// Whole units are rounded down: 59 s is "just now", 3599 s is "59 min ago", 3600 s is "1 h ago"
// and 86400 s is "1 d ago".
void cpath_heard_ago(int64_t s, char *buf, size_t size) {
    if (!buf || !size) return;
    if (s < 0)
        text_copy(buf, size, "not heard");
    else if (s < 60)
        text_copy(buf, size, "just now");
    else if (s < 3600)
        std::snprintf(buf, size, "%" PRId64 " min ago", s / 60);
    else if (s >= 86400)
        std::snprintf(buf, size, "%" PRId64 " d ago", s / 86400);
    else
        std::snprintf(buf, size, "%" PRId64 " h ago", s / 3600);
}

// The first case that applies wins: Internet only, no addressee (an empty text), everyone, then a
// single station judged by age, server path and size. The sentence is built in tmp even without a
// buffer, so the class is right in any case.
int cpath_words(const route_facts *f, char *buf, size_t size, int *out_class) {
    int cls = 0;
    char tmp[512] = "";
    if (f) {
        const char *to = f->addressee ? f->addressee : "";
        if (f->internet_only) {
            if (to[0] && !f->to_everyone)
                std::snprintf(tmp, sizeof tmp,
                              "Goes over the Internet to the mail server; a gateway delivers it when %s is heard. Mail "
                              "never expires.",
                              to);
            else
                text_copy(tmp, sizeof tmp, "Goes over the Internet to the mail server.");
        } else if (!to[0]) {
        } else if (f->to_everyone) {
            text_copy(tmp, sizeof tmp, "Goes to everyone who hears it; nobody acknowledges a message to everyone.");
        } else {
            char snr[24] = "";
            // The sign is always shown and the value rounded: -12.3 gives " at -12 dB". Without a
            // reading the part stays empty and the sentences close up.
            if (f->has_snr) std::snprintf(snr, sizeof snr, " at %+.0f dB", double(f->snr_db));
            // A station heard within the last 120 s is treated as direct even when a server path
            // exists. A negative age also fails this test, so a station never heard gets the relay
            // or gateway sentence.
            const bool server = f->server_path && f->heard_age_s > 120;
            char clause[200];
            if (f->relay_asked)
                std::snprintf(clause, sizeof clause,
                              "your station leaves a copy at the mail server and asks the net to carry it to %s over "
                              "the air",
                              to);
            else
                std::snprintf(clause, sizeof clause,
                              "your station leaves it at the mail server, and a gateway delivers it when %s is heard",
                              to);
            char heard[48];
            cpath_heard_ago(f->heard_age_s, heard, sizeof heard);
            // Exactly 3600 s still counts as recent. Older ages are given in hours up to two days,
            // so 100000 s reads "27 h" and 172800 s reads "2 d".
            if (f->heard_age_s < 0 || f->heard_age_s > 3600) {
                char age[48];
                if (f->heard_age_s < 0)
                    text_copy(age, sizeof age, "not heard here lately");
                else if (f->heard_age_s < 172800)
                    std::snprintf(age, sizeof age, "not heard for %" PRId64 " h", f->heard_age_s / 3600);
                else
                    std::snprintf(age, sizeof age, "not heard for %" PRId64 " d", f->heard_age_s / 86400);
                if (server)
                    std::snprintf(tmp, sizeof tmp, "%s %s: %s. Mail never expires.", to, age, clause);
                else
                    std::snprintf(tmp, sizeof tmp,
                                  "%s %s: your station will ask for a relay or wait for a gateway. Mail never expires.",
                                  to, age);
                cls = 1;
            } else if (server) {
                std::snprintf(tmp, sizeof tmp, "%s heard %s%s: %s. Mail never expires.", to, heard, snr, clause);
            } else if (f->size_known && !f->fits_at_all) {
                // Tested before the path's own limit, because a mail that fits nowhere would
                // otherwise be told that a gateway may take it.
                std::snprintf(tmp, sizeof tmp, "%s heard %s%s, but this mail is too big to send at all: make it smaller.",
                              to, heard, snr);
                cls = 2;
            } else if (f->size_known && f->has_snr && !f->fits_path_now) {
                // Needs a signal reading as well as a size; without one the mail is described as
                // going direct.
                std::snprintf(tmp, sizeof tmp,
                              "%s heard %s%s: too big for that path now. Your station hands it to a gateway if it "
                              "knows one; if not, it is not sent. A shorter mail may go direct.",
                              to, heard, snr);
                cls = 2;
            } else {
                char dur[40] = "";
                // Up to 89 s is shown in seconds, and from 90 s in minutes rounded to the nearest:
                // 90 gives 2 min, 149 gives 2 and 150 gives 3. Under 1 s after rounding, no
                // duration is shown.
                const long secs = std::lround(double(f->airtime_s));
                if (f->size_known && secs >= 1) {
                    if (secs <= 89)
                        std::snprintf(dur, sizeof dur, ", about %ld s", secs);
                    else
                        std::snprintf(dur, sizeof dur, ", about %ld min", (secs + 30) / 60);
                }
                std::snprintf(tmp, sizeof tmp, "%s heard %s%s: goes direct%s.", to, heard, snr, dur);
            }
        }
    }
    if (buf && size) text_copy(buf, size, tmp);
    if (out_class) *out_class = cls;
    return cls;
}
