// The CAT profile's text and JSON reports, built whole in memory from the ended profile, cleaned,
// stripped of the port's serial numbers and written through side files.
#include "daemon/rig/rig_profile_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "common/feedback_sanitize.h"
#include "daemon/rig/rig_profile.h"
#include "daemon/rig/rig_settings.h"
#include "daemon/rig/rig_wire.h"

namespace {

// Two builders, build_text and build_json, each append one report to a string. Both are run by the
// build template, which gives them a private string, hides the serial numbers in the finished text
// and only then hands it to the caller. Values from the profile and the rig file pass through
// clean on the way in, and the j helpers add names, quotes and escapes but leave the commas to
// their caller. rig_profile_report_write makes the file names, builds both texts, writes them and
// records the two paths in the profile. The counts and problem lines are read as stored, so the
// profile must be summarized before a report is made.
constexpr const char *kSerialMarker = "(serial number left out)";
constexpr size_t kCleanIn = 4096;
// Four times kCleanIn plus one byte for the terminator: 4 * 4096 + 1 = 16385. Change the two
// together.
constexpr size_t kCleanScratch = 16385;
constexpr int kJoinBytes = 256;
// Holds a full join buffer without a cut: 256 bytes take 2 + 255 * 3 = 767 characters.
constexpr size_t kHexWidth = 776;
constexpr size_t kBytesTextWidth = 263;
constexpr int kFileLineMax = 1500;
// One less than the profile's 640-byte path fields, which leaves room for the terminator. A longer
// path is refused rather than cut.
constexpr size_t kPathMax = 639;

const char *or_empty(const char *s) { return s ? s : ""; }

// A text as it may enter a report: control sequences and invisible characters gone, tabs and line
// feeds as spaces, cut to width bytes without splitting a character.
std::string clean(const char *src, size_t width) {
    const char *s = or_empty(src);
    std::vector<char> scratch(kCleanScratch);
    // Bounds the input as well as the output: no byte past the first 4096 is looked at.
    const size_t len = strnlen(s, kCleanIn);
    feedback_sanitize_max(s, len, scratch.data(), scratch.size(), kCleanScratch - 1, kCleanIn, nullptr);
    std::string out(scratch.data());
    for (char &c : out)
        if (c == '\t' || c == '\n') c = ' ';
    // out[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx),
    // the cut would fall inside a character, so it moves back. With width 1, the two bytes C3 A9
    // give cut 1, then 0, and the result is empty.
    if (out.size() > width) {
        size_t cut = width;
        while (cut > 0 && (uint8_t(out[cut]) & 0xC0) == 0x80) cut--;
        out.resize(cut);
    }
    return out;
}

void addf(std::string &b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends formatted text of whatever length: a result of up to 1023 bytes comes from the stack
// buffer, a longer one is formatted again into a heap buffer of the exact size. A formatting error
// appends nothing.
void addf(std::string &b, const char *fmt, ...) {
    char scratch[1024];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(scratch, sizeof scratch, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (size_t(n) < sizeof scratch) {
        b.append(scratch, size_t(n));
        return;
    }
    std::vector<char> big(size_t(n) + 1);
    // The first vsnprintf used up the argument list, so it has to be started afresh for the second
    // pass.
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    b.append(big.data(), size_t(n));
}

const char *plural(long n) { return n == 1 ? "" : "s"; }

// Whole seconds in UTC, milliseconds dropped. The text is empty when the time can't be converted.
// The buffer takes 39 characters, and the longest format used here gives 23 for a four-digit year.
std::string utc_words(int64_t ms, const char *format) {
    const time_t secs = time_t(ms / 1000);
    tm parts{};
    char buf[40] = "";
    if (gmtime_r(&secs, &parts)) strftime(buf, sizeof buf, format, &parts);
    return buf;
}

std::string hex_words(const uint8_t *bytes, size_t n, size_t width) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        // The first byte takes two characters and later ones three with their space, so a cut
        // falls between bytes and never leaves half a pair.
        const size_t need = out.empty() ? 2 : 3;
        if (out.size() + need > width) break;
        char pair[4];
        snprintf(pair, sizeof pair, "%s%02X", out.empty() ? "" : " ", bytes[i]);
        out += pair;
    }
    return out;
}

// One character per byte, with a dot for anything outside printable ASCII, so positions in this
// text match positions in the hex list.
std::string dotted(const uint8_t *bytes, size_t n, size_t width) {
    std::string out;
    for (size_t i = 0; i < n && out.size() < width; i++)
        out += bytes[i] >= 0x20 && bytes[i] <= 0x7E ? char(bytes[i]) : '.';
    return out;
}

void replace_all(std::string &text, const std::string &needle, const std::string &marker) {
    // An empty needle would be found at each position without moving forward, and the loop below
    // would not end.
    if (needle.empty()) return;
    std::string out;
    size_t from = 0;
    // The search runs on the untouched source and the result grows in a separate string, so an
    // inserted marker is not searched again, even when it contains the needle.
    for (size_t at; (at = text.find(needle, from)) != std::string::npos; from = at + needle.size())
        out.append(text, from, at - from).append(marker);
    out.append(text, from, std::string::npos);
    text.swap(out);
}

// The serial number a port's name carries, empty when none.
std::string serial_from_port(const std::string &port) {
    // For a by-id name the serial is what stands between the last underscore and the last "-if".
    // In "/dev/serial/by-id/usb-Maker_Radio_AB12CD-if00-port0" that is "AB12CD". Without an "-if"
    // the name's end is used, and without an underscore there is no serial.
    size_t at = port.find("/by-id/");
    if (at != std::string::npos) {
        const std::string rest = port.substr(at + 7);
        const size_t end = rest.rfind("-if") == std::string::npos ? rest.size() : rest.rfind("-if");
        const size_t under = rest.rfind('_', end == 0 ? 0 : end - 1);
        if (under == std::string::npos || under >= end) return "";
        const std::string serial = rest.substr(under + 1, end - under - 1);
        // Serials under three characters count as none: such a short text would also match
        // ordinary words and numbers all over the report.
        return serial.size() >= 3 ? serial : "";
    }
    at = port.find("usbserial-");
    if (at == std::string::npos) at = port.find("usbmodem");
    if (at == std::string::npos) return "";
    const size_t dash = port.find('-', at);
    // A "usbserial-" name has its own dash, so the part after it is taken. Only "usbmodem" names
    // can come without one, and there the text after those 8 letters is used: "usbmodem14201"
    // gives "14201".
    const std::string serial = dash == std::string::npos ? port.substr(at + 8) : port.substr(dash + 1);
    return serial.size() > 2 ? serial : "";
}

// The serial the caller knows and the one read from the port name can differ, so both are listed,
// but an equal pair only once. A known serial of one or two characters is ignored in favour of the
// port's.
std::vector<std::string> serials_to_hide(const char *port, const char *usb_serial) {
    std::vector<std::string> out;
    const std::string usb = or_empty(usb_serial);
    const std::string own = serial_from_port(or_empty(port));
    if (usb.size() > 2) {
        out.push_back(usb);
        if (!own.empty() && own != usb) out.push_back(own);
    } else if (!own.empty()) {
        out.push_back(own);
    }
    return out;
}

// Works on the whole finished report rather than on the port line alone, since a serial can also
// turn up in labels, notes or the rig file's lines.
void hide_serials(std::string &text, const rig_profile *p, const rig_profile_report_info &info) {
    if (info.include_usb_serial) return;
    // By now port_shown has already put markers into the text. A serial that is part of the
    // marker's own words is passed over, because replacing it would nest one marker inside
    // another.
    for (const std::string &s : serials_to_hide(p->port, info.usb_serial))
        if (std::string(kSerialMarker).find(s) == std::string::npos) replace_all(text, s, kSerialMarker);
}

const rig_trace_entry *entry(const rig_trace_record &t, int i) { return i < RIG_TRACE_ENTRIES ? &t.entries[i] : nullptr; }
// The record's count is held to the size of its array. Loops that take their bound from here never
// get a null pointer from entry.
int entries(const rig_trace_record &t) { return t.count < RIG_TRACE_ENTRIES ? t.count : RIG_TRACE_ENTRIES; }

// ---- the text report -----------------------------------------------------------------------------

void bytes_lines(std::string &b, const char *head, const uint8_t *bytes, size_t n) {
    // The heads passed in are 16 characters wide, the same as the blank indent of the hex line, so
    // the two renderings start in the same column.
    addf(b, "%s%s\n", head, dotted(bytes, n, SIZE_MAX).c_str());
    addf(b, "                [%s]\n", hex_words(bytes, n, kHexWidth).c_str());
}

// Prints the joined bytes of each direction first, then the timeline of single events. "(nothing)"
// appears only when the trace has entries, which tells a radio that stayed silent from a step that
// exchanged nothing. An empty trace adds no lines at all.
void trace_text(std::string &b, const rig_trace_record &t) {
    uint8_t joined[kJoinBytes];
    const size_t sent = rig_trace_join(&t, RIG_TRACE_SENT, joined, kJoinBytes);
    if (sent) bytes_lines(b, "     sent:      ", joined, sent);
    const size_t got = rig_trace_join(&t, RIG_TRACE_RECEIVED, joined, kJoinBytes);
    if (got)
        bytes_lines(b, "     received:  ", joined, got);
    else if (entries(t) > 0)
        b += "     received:  (nothing)\n";
    if (entries(t) == 0) return;
    b += "     timeline:  ";
    for (int i = 0; i < entries(t); i++) {
        const rig_trace_entry &e = *entry(t, i);
        if (i) b += "; ";
        // Entries are kept in microseconds: a start_us of 12500 prints as "+12.5 ms".
        const double at = e.start_us / 1000.0, end = e.end_us / 1000.0;
        switch (e.kind) {
        case RIG_TRACE_SENT: addf(b, "+%.1f ms sent %u byte%s", at, unsigned(e.count), plural(e.count)); break;
        case RIG_TRACE_RECEIVED:
            addf(b, "+%.1f..%.1f ms got %u byte%s", at, end, unsigned(e.count), plural(e.count));
            break;
        // For a wait, the count field holds milliseconds, not bytes as it does for sent and
        // received entries.
        case RIG_TRACE_WAITED: addf(b, "+%.1f ms waited %u ms, no more", at, unsigned(e.count)); break;
        default: addf(b, "+%.1f ms input cleared", at); break;
        }
    }
    if (t.overflow) b += "; (more not recorded)";
    b += "\n";
}

void key_text(std::string &b, const char *name, const rig_profile_key_record &r) {
    if (!r.seen) {
        addf(b, "     %s: not seen\n", name);
        return;
    }
    // The number of reads is the full count, while the list below stops at RIG_PROFILE_KEY_READS:
    // 14 reads are announced and 12 are listed.
    addf(b, "     %s: command %s, %d read%s, read-back %s after %u ms\n", name, r.command_sent ? "sent" : "NOT sent", r.reads,
         plural(r.reads), r.as_asked ? "as asked" : "NOT as asked", r.confirm_ms);
    // Whether the radio answered is tested first, because the transmitting flag says nothing for a
    // read without an answer.
    for (int i = 0; i < r.reads && i < RIG_PROFILE_KEY_READS; i++)
        addf(b, "       read %d at %u ms: %s\n", i + 1, unsigned(r.at_ms[i]),
             !r.answered[i] ? "no answer" : r.transmitting[i] ? "transmitting" : "receiving");
    trace_text(b, r.trace);
}

// The rig file's command lines, comments left out: as "  %s" lines, or as one JSON string body.
void rig_file_lines(std::string &b, const char *path, bool json) {
    if (!path || !path[0]) return;
    FILE *f = fopen(path, "rb");
    if (!f) return;
    char line[1024];
    int emitted = 0;
    // Only lines that are put out count towards the limit; blank lines and left-out comments do
    // not. A line longer than 1023 bytes comes from fgets in pieces, and each piece is handled as
    // a line of its own.
    while (emitted < kFileLineMax && fgets(line, sizeof line, f)) {
        const char *s = line;
        while (*s == ' ' || *s == '\t') s++;
        size_t n = strlen(s);
        while (n && (s[n - 1] == '\r' || s[n - 1] == '\n')) n--;
        if (!n) continue;
        const std::string raw(s, n);
        // Lines that start with ";zevra:" are kept although the leading semicolon makes them look
        // like comments.
        if (raw[0] == ';' && raw.rfind(";zevra:", 0) != 0) continue;
        const std::string c = clean(raw.c_str(), 1023);
        emitted++;
        if (!json) {
            addf(b, "  %s\n", c.c_str());
            continue;
        }
        // Quotes and backslashes are the only characters escaped, which relies on clean having
        // removed the control characters just before.
        for (char ch : c) {
            if (ch == '"' || ch == '\\') b += '\\';
            b += ch;
        }
        // Writes a backslash and an n, two characters, since a real line feed may not stand inside
        // a JSON string.
        b += "\\n";
    }
    fclose(f);
}

// Both reports take the port from here, so they show it in the same form.
std::string port_shown(const rig_profile *p, const rig_profile_report_info &info) {
    char port[512];
    rig_profile_report_port(p->port, info.usb_serial, info.include_usb_serial, port, sizeof port);
    return port;
}

void build_text(std::string &b, const rig_profile *p, const rig_profile_report_info &info) {
    b += "Zevra CAT profile\n=================\n\n";
    const std::string radio = clean(p->radio_name, 255), file = clean(p->rig_file, 127);
    const std::string where = clean(info.rig_file_where, 95), port = port_shown(p, info);
    const std::string station = clean(info.station, 31), version = clean(info.zevra_version, 127);
    addf(b, "Radio:          %s\n", radio.empty() ? "(unknown)" : radio.c_str());
    addf(b, "Rig file:       %s%s%s%s\n", file.empty() ? "(none)" : file.c_str(), where.empty() ? "" : " (",
         where.c_str(), where.empty() ? "" : ")");
    addf(b, "Port:           %s\n", port.empty() ? "(none)" : port.c_str());
    if (p->cat_silent)
        b += "Speed:          CAT answered at no line speed\n";
    else
        addf(b, "Speed:          %d baud\n", p->cat_baud);
    addf(b, "Station:        %s\n", station.empty() ? "(no callsign set)" : station.c_str());
    addf(b, "Zevra:          %s\n", version.empty() ? "(unknown)" : version.c_str());
    // A profile that has not ended has ended_ms 0. Its start is then shown as the end too, with a
    // length of 0 s, instead of a date in 1970.
    const int64_t end = p->ended_ms ? p->ended_ms : p->started_ms;
    addf(b, "Profiled:       %s to %s (%lld s)\n", utc_words(p->started_ms, "%Y-%m-%d %H:%M:%S UTC").c_str(),
         utc_words(end, "%Y-%m-%d %H:%M:%S UTC").c_str(),
         (long long)(p->ended_ms ? (p->ended_ms - p->started_ms) / 1000 : 0));
    const std::string why = clean(p->why_ended, 159);
    addf(b, "Ended:          %s%s%s\n", rig_profile_state_name(p->profile_state), why.empty() ? "" : ": ", why.c_str());
    addf(b, "Key test:       %s\n", p->key_test ? "ticked: the radio was keyed for 1 s with no audio, twice"
                                                : "not ticked: the radio was not keyed");
    b += "Transmit flag:  ";
    bool any = false;
    for (int i = 0; i < 2; i++) {
        // A negative time means that this test gave no measurement. With {-1, 45} the line reads
        // "test 2: 45 ms", so the test keeps its number and no stray comma appears.
        if (p->txflag_ms[i] < 0) continue;
        addf(b, "%stest %d: %d ms", any ? ", " : "", i + 1, p->txflag_ms[i]);
        any = true;
    }
    if (any)
        addf(b, " after the key command (Zevra waits %d ms)\n", RIG_PROFILE_KEYUP_SETTLE_MS);
    else
        b += "not measured\n";
    b += "Result:         ";
    any = false;
    // Starts at RIG_VERDICT_OK, so pending steps are not mentioned. These are the profile's stored
    // counts; the Summary table below counts the steps again for itself.
    for (int v = RIG_VERDICT_OK; v < RIG_VERDICT_COUNT; v++) {
        if (p->counts[v] <= 0) continue;
        addf(b, "%s%d %s", any ? ", " : "", p->counts[v], rig_profile_verdict_words(v));
        any = true;
    }
    b += "\nSent nothing that sets the radio, except the key tests when ticked.\n\n";

    b += "Problems\n--------\n";
    for (int i = 0; i < p->n_problems && i < RIG_PROFILE_PROBLEMS; i++) addf(b, "  - %s\n", clean(p->problems[i], 255).c_str());
    if (p->n_problems <= 0) b += "None: everything read answered as the rig file says.\n";

    b += "\nSummary\n-------\n";
    // The column order here, the n[1] to n[8] in the row and the legend all follow the verdict
    // numbers. A new verdict needs a change in all three.
    addf(b, "  %-22s %5s %5s %5s %5s %5s %5s %5s %5s\n", "Group", "ok", "mism", "tmout", "refus", "n/sup", "n/rd", "nsent",
         "skip");
    for (int g = 0; g <= 10; g++) {
        int n[RIG_VERDICT_COUNT] = {}, steps = 0;
        for (int i = 0; i < p->profile_steps && i < RIG_PROFILE_STEPS; i++) {
            if (p->steps[i].group != g) continue;
            steps++;
            // The range check protects the array. Pending steps land in n[0], which has no column,
            // so a row can add up to less than the group's steps.
            if (p->steps[i].verdict >= 0 && p->steps[i].verdict < RIG_VERDICT_COUNT) n[p->steps[i].verdict]++;
        }
        // A group with no steps gets no row; one with only pending steps gets a row of zeros.
        if (!steps) continue;
        addf(b, "  %-22s %5d %5d %5d %5d %5d %5d %5d %5d\n", rig_profile_group_words(g), n[1], n[2], n[3], n[4], n[5], n[6],
             n[7], n[8]);
    }
    b += "  (mism = mismatch, tmout = timeout, refus = refused by the radio, n/sup = not supported by\n"
         "  the file, n/rd = not readable by CAT, nsent = a write, not sent, skip = skipped)\n";

    b += "\nSteps\n-----\n";
    for (int i = 0; i < p->profile_steps && i < RIG_PROFILE_STEPS; i++) {
        const rig_profile_step &s = p->steps[i];
        addf(b, "%3d. %s  [%s]", i + 1, clean(s.label, 199).c_str(), rig_profile_verdict_words(s.verdict));
        if (s.exchanged) addf(b, "  %u ms", s.ms);
        addf(b, "\n     group:     %s\n", rig_profile_group_words(s.group));
        const std::string expected = clean(s.expected, 479);
        if (!expected.empty()) addf(b, "     expected:  %s\n", expected.c_str());
        trace_text(b, s.trace);
        if (s.kind == RIG_STEP_UNASKED_BYTES && p->unasked_count > 0) {
            // The stored count may be larger than the buffer, so the length is held to
            // RIG_PROFILE_UNASKED.
            const size_t n = size_t(p->unasked_count < RIG_PROFILE_UNASKED ? p->unasked_count : RIG_PROFILE_UNASKED);
            bytes_lines(b, "     unasked:   ", p->unasked, n);
        }
        // The index picks the row of key_records, which has two, so it is checked before use. When
        // the key-up was not seen, the unkey record is left out as well.
        if (s.kind == RIG_STEP_KEY_UP_TEST && (s.index == 0 || s.index == 1) && p->key_records[s.index][0].seen) {
            key_text(b, "key-up", p->key_records[s.index][0]);
            key_text(b, "unkey ", p->key_records[s.index][1]);
        }
        const std::string result = clean(s.result, 479), note = clean(s.note, 479);
        if (!result.empty()) addf(b, "     result:    %s\n", result.c_str());
        if (!note.empty()) addf(b, "     note:      %s\n", note.c_str());
    }
    if (info.rig_path && info.rig_path[0]) {
        b += "\nThe rig file's commands (its comments left out)\n-----------------------------------------------\n";
        rig_file_lines(b, info.rig_path, false);
    }
}

// ---- the JSON report -----------------------------------------------------------------------------

void jstr(std::string &b, const char *name, const std::string &value) {
    // Escapes quotes and backslashes only. A std::string passed here must already be free of
    // control characters, or the JSON becomes invalid.
    addf(b, "\"%s\":\"", name);
    for (char c : value) {
        if (c == '"' || c == '\\') b += '\\';
        b += c;
    }
    b += '"';
}
// Plain C strings take this overload, which cleans them first. A null value comes out as an empty
// string.
void jstr(std::string &b, const char *name, const char *value) { jstr(b, name, clean(value, 1023)); }
void jbool(std::string &b, const char *name, bool v) { addf(b, "\"%s\":%s", name, v ? "true" : "false"); }

// Writes two fields from one name: "sent" becomes "sent_hex" and "sent_text". No bytes gives two
// empty strings, so the fields are there either way.
void jbytes(std::string &b, const char *name, const uint8_t *bytes, size_t n) {
    char key[48];
    snprintf(key, sizeof key, "%s_hex", name);
    jstr(b, key, hex_words(bytes, n, kHexWidth));
    b += ',';
    snprintf(key, sizeof key, "%s_text", name);
    jstr(b, key, clean(dotted(bytes, n, kBytesTextWidth).c_str(), kBytesTextWidth));
}

// Writes bare fields without braces or a comma at either end. The caller must have an object open
// and put the comma before the call.
void jtrace(std::string &b, const rig_trace_record &t) {
    uint8_t joined[kJoinBytes];
    size_t n = rig_trace_join(&t, RIG_TRACE_SENT, joined, kJoinBytes);
    jbytes(b, "sent", joined, n);
    b += ',';
    n = rig_trace_join(&t, RIG_TRACE_RECEIVED, joined, kJoinBytes);
    jbytes(b, "received", joined, n);
    b += ",\"timeline\":[";
    for (int i = 0; i < entries(t); i++) {
        const rig_trace_entry &e = *entry(t, i);
        const char *what = e.kind == RIG_TRACE_SENT       ? "sent"
                           : e.kind == RIG_TRACE_RECEIVED ? "received"
                           : e.kind == RIG_TRACE_WAITED   ? "waited"
                           : e.kind == RIG_TRACE_FLUSHED  ? "cleared"
                                                          : "?";
        // Three decimals keep the full microseconds, so 12345 becomes 12.345; the text report
        // rounds to one.
        addf(b, "%s{\"what\":\"%s\",\"at_ms\":%.3f", i ? "," : "", what, e.start_us / 1000.0);
        if (e.kind == RIG_TRACE_RECEIVED) addf(b, ",\"end_ms\":%.3f", e.end_us / 1000.0);
        if (e.kind == RIG_TRACE_WAITED) addf(b, ",\"waited_ms\":%u", unsigned(e.count));
        if (e.kind == RIG_TRACE_SENT || e.kind == RIG_TRACE_RECEIVED) {
            addf(b, ",\"bytes\":%u,", unsigned(e.count));
            // "bytes" above gives the entry's full count, while the data is held to the
            // RIG_TRACE_BYTES an entry stores, so the data can be shorter than the count says.
            jbytes(b, "data", e.bytes, e.count < RIG_TRACE_BYTES ? e.count : RIG_TRACE_BYTES);
        }
        b += '}';
    }
    b += "],";
    jbool(b, "trace_overflow", t.overflow);
}

void jkey(std::string &b, const char *name, const rig_profile_key_record &r) {
    addf(b, "\"%s\":{", name);
    jbool(b, "seen", r.seen);
    // A command that was not seen gives only {"seen":false}, so a reader must check that field
    // before using the others.
    if (r.seen) {
        b += ',';
        jbool(b, "command_sent", r.command_sent);
        b += ',';
        jbool(b, "readback", r.readback);
        b += ',';
        jbool(b, "as_asked", r.as_asked);
        addf(b, ",\"confirm_ms\":%u,\"reads\":[", r.confirm_ms);
        for (int i = 0; i < r.reads && i < RIG_PROFILE_KEY_READS; i++)
            addf(b, "%s{\"at_ms\":%d,\"answered\":%s,\"transmitting\":%s}", i ? "," : "", r.at_ms[i],
                 r.answered[i] ? "true" : "false", r.transmitting[i] ? "true" : "false");
        b += "],";
        jtrace(b, r.trace);
    }
    b += '}';
}

void build_json(std::string &b, const rig_profile *p, const rig_profile_report_info &info) {
    b += "{\"report_format\":1,";
    jstr(b, "radio_name", p->radio_name);
    b += ',';
    jstr(b, "rig_file", p->rig_file);
    b += ',';
    jstr(b, "rig_file_where", info.rig_file_where);
    b += ',';
    jstr(b, "port_shown", port_shown(p, info));
    // The speed is written even when CAT stayed silent, where the text report replaces it with
    // words. Read it together with cat_silent.
    addf(b, ",\"cat_baud\":%d,", p->cat_baud);
    jbool(b, "cat_silent", p->cat_silent);
    b += ',';
    jstr(b, "station", info.station);
    b += ',';
    jstr(b, "zevra_version", info.zevra_version);
    b += ',';
    jstr(b, "started_utc", utc_words(p->started_ms, "%Y-%m-%d %H:%M:%S UTC"));
    b += ',';
    jstr(b, "ended_utc", utc_words(p->ended_ms ? p->ended_ms : p->started_ms, "%Y-%m-%d %H:%M:%S UTC"));
    b += ',';
    jstr(b, "profile_state", rig_profile_state_name(p->profile_state));
    b += ',';
    jstr(b, "why_ended", p->why_ended);
    b += ',';
    jbool(b, "key_test", p->key_test);
    addf(b, ",\"keyup_settle_ms\":%d,", RIG_PROFILE_KEYUP_SETTLE_MS);
    jbool(b, "txflag_late", p->txflag_late);
    // The two times are written raw, so a negative one stands for a test without a measurement.
    addf(b, ",\"txflag_ms\":[%d,%d],\"counts\":{", p->txflag_ms[0], p->txflag_ms[1]);
    for (int v = RIG_VERDICT_OK; v < RIG_VERDICT_COUNT; v++)
        addf(b, "%s\"%s\":%d", v > RIG_VERDICT_OK ? "," : "", rig_profile_verdict_name(v), p->counts[v]);
    b += "},\"problems\":[";
    for (int i = 0; i < p->n_problems && i < RIG_PROFILE_PROBLEMS; i++) {
        b += i ? ",\"" : "\"";
        // Array elements have no name, so jstr does not fit and its escaping is repeated here.
        for (char c : clean(p->problems[i], 255)) {
            if (c == '"' || c == '\\') b += '\\';
            b += c;
        }
        b += '"';
    }
    b += "],\"steps\":[";
    for (int i = 0; i < p->profile_steps && i < RIG_PROFILE_STEPS; i++) {
        const rig_profile_step &s = p->steps[i];
        addf(b, "%s{\"n\":%d,", i ? "," : "", i + 1);
        jstr(b, "group", rig_profile_group_words(s.group));
        b += ',';
        jstr(b, "label", s.label);
        b += ',';
        jstr(b, "verdict", rig_profile_verdict_name(s.verdict));
        b += ',';
        jstr(b, "expected", s.expected);
        b += ',';
        jstr(b, "result", s.result);
        b += ',';
        jstr(b, "note", s.note);
        b += ',';
        jbool(b, "exchanged", s.exchanged);
        addf(b, ",\"ms\":%u,", s.ms);
        jtrace(b, s.trace);
        if (s.kind == RIG_STEP_UNASKED_BYTES) {
            b += ',';
            const int n = p->unasked_count < RIG_PROFILE_UNASKED ? p->unasked_count : RIG_PROFILE_UNASKED;
            // A negative count is turned into 0 before the conversion to size_t, which would make
            // it a huge length.
            jbytes(b, "unasked", p->unasked, size_t(n > 0 ? n : 0));
        }
        // Unlike the text report, both records are written for each key test step, seen or not.
        if (s.kind == RIG_STEP_KEY_UP_TEST && (s.index == 0 || s.index == 1)) {
            b += ',';
            jkey(b, "key_up", p->key_records[s.index][0]);
            b += ',';
            jkey(b, "unkey", p->key_records[s.index][1]);
        }
        b += '}';
    }
    // The quotes around this value are written by hand, because rig_file_lines yields only the
    // inside of the string.
    b += "],\"rig_file_lines\":\"";
    rig_file_lines(b, info.rig_path, true);
    b += "\"}\n";
}

template <class Build>
bool build(const rig_profile *p, const rig_profile_report_info *info, std::string *out, Build fn) {
    if (!out) return false;
    // Cleared before anything can fail, so a false return leaves no older report in the caller's
    // string.
    out->clear();
    if (!p) return false;
    // Stands in for a null info, so the builders can use a reference without testing it.
    const rig_profile_report_info none{};
    const rig_profile_report_info &i = info ? *info : none;
    try {
        std::string b;
        b.reserve(16384);
        fn(b, p, i);
        // Must come before the swap: the caller's string then never holds the text with its serial
        // numbers still in it.
        hide_serials(b, p, i);
        out->swap(b);
        return true;
    } catch (const std::bad_alloc &) {
        out->clear();
        return false;
    }
}

bool write_file(const char *path, const std::string &text) {
    // The ending is added to the full name, so the text and JSON reports get different side files.
    const std::string side = std::string(path) + ".tmp";
    return rig_write_replace(path, side.c_str(), text.data(), text.size());
}

// A failure is logged as an error with an empty file name, since no complete pair of reports
// exists then.
void log_report(bool ok, const char *file) {
    const log_kv kv[] = {log_kv_str("file", ok ? file : ""), log_kv_bool("written", ok)};
    log_write_kv(ok ? LOG_INFO : LOG_ERROR, LOG_CAT_GENERAL, "rig_cat_profile_report", kv, std::size(kv));
}

}  // namespace

bool rig_profile_report_text(const rig_profile *p, const rig_profile_report_info *info, std::string *out) {
    return build(p, info, out, build_text);
}

bool rig_profile_report_json(const rig_profile *p, const rig_profile_report_info *info, std::string *out) {
    return build(p, info, out, build_json);
}

// With "My rig.ini" and a start time of 0 this gives "cat_profile_My_rig_19700101-000000Z". Two
// runs of the same rig file started within one second get the same name. A null profile is named
// "no_rig_file" with that same 1970 time.
void rig_profile_report_base(const rig_profile *p, char *buf, size_t size) {
    if (!buf || !size) return;
    std::string name = p && p->rig_file[0] ? p->rig_file : "no_rig_file";
    // Keeps the whole name at 12 + 95 + 1 + 15 + 1 = 124 characters or fewer for four-digit years,
    // which fits the 160-byte buffer in rig_profile_report_write.
    if (name.size() > 95) name.resize(95);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ini") == 0) name.resize(name.size() - 4);
    for (char &c : name) {
        // Slashes and spaces become underscores, so the rig file's name can't add a folder to the
        // path. The test is per byte: a two-byte UTF-8 character turns into two underscores.
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == '.';
        if (!keep) c = '_';
    }
    const std::string when = utc_words(p ? p->started_ms : 0, "%Y%m%d-%H%M%S");
    snprintf(buf, size, "cat_profile_%s_%sZ", name.c_str(), when.c_str());
}

void rig_profile_report_port(const char *port, const char *usb_serial, bool include, char *buf, size_t size) {
    if (!buf || !size) return;
    try {
        std::string shown = clean(port, 511);
        if (!include) {
            const std::string usb = or_empty(usb_serial);
            if (usb.size() > 2) replace_all(shown, usb, kSerialMarker);
            // Looks at the text after the first replacement, so it may find the marker itself.
            // "usb-Maker_Radio_AB12CD-if00" with the known serial "AB12CD" now yields "(serial
            // number left out)" as the port's own serial, and the test below leaves it alone.
            const std::string own = serial_from_port(shown);
            if (!own.empty() && std::string(kSerialMarker).find(own) == std::string::npos)
                replace_all(shown, own, kSerialMarker);
        }
        text_copy(buf, size, shown.c_str());
    } catch (const std::bad_alloc &) {
        // Out of memory, the whole port is replaced by the marker, so the unprocessed name is not
        // shown.
        text_copy(buf, size, kSerialMarker);
    }
}

bool rig_profile_report_write(rig_profile *p, const char *folder, const rig_profile_report_info *info) {
    if (!p) return false;
    // Emptied first, so after a failure the profile does not point to the reports of an earlier
    // call.
    p->report_path[0] = p->report_json_path[0] = '\0';
    const char *dir = folder && folder[0] ? folder : ".";
    char base[160];
    rig_profile_report_base(p, base, sizeof base);
    char text_path[kPathMax + 1], json_path[kPathMax + 1];
    const int nt = snprintf(text_path, sizeof text_path, "%s/%s.txt", dir, base);
    const int nj = snprintf(json_path, sizeof json_path, "%s/%s.json", dir, base);
    std::string text, json;
    // The order matters: lengths are checked first, as snprintf returns the full length even when
    // it had to cut, and both texts are built before either file is written. The first failure
    // stops the rest.
    const bool ok = nt > 0 && size_t(nt) <= kPathMax && nj > 0 && size_t(nj) <= kPathMax &&
                    rig_profile_report_text(p, info, &text) && rig_profile_report_json(p, info, &json) &&
                    write_file(text_path, text) && write_file(json_path, json);
    // Both paths are set together or not at all, so a path in the profile means that both writes
    // succeeded.
    if (ok) {
        text_copy(p->report_path, sizeof p->report_path, text_path);
        text_copy(p->report_json_path, sizeof p->report_json_path, json_path);
    }
    log_report(ok, text_path);
    return ok;
}
