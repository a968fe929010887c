/*
 * Turns an outbox row into the JSON object shown to clients. outbox_row_object drives the rest: it
 * settles who carried the row, asks outbox_row_wait to read a deferred row's note, and uses
 * outbox_row_summary for a one-line description. The view decides early whether the body may be
 * looked at, and the summary, mail fields and Base64 text all depend on that decision. Nothing is
 * kept between calls; the rule table is constant.
 */
#include "daemon/core/outbox_row.h"

#include <cstring>
#include <string>

#include "daemon/core/cmd_body.h"
#include "daemon/control/control_reply.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/stationdb/outbox.h"

namespace {

constexpr size_t kSummaryMax = 60;
constexpr size_t kSummaryCut = 57;  // room left for "..."
constexpr size_t kAddressListMax = 255;
constexpr size_t kFromDisplayMax = 39;

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the UTF-8 character starting at s[0] (0 when s[0] cannot start one or it runs past
// the end of the source).
size_t utf8_char_len(const uint8_t *s, size_t left) {
    const uint8_t c = s[0];
    // The top bits of the first byte give the length: 0xE2 masked with 0xF0 is 0xE0, so 3 bytes
    // are expected. With only 2 bytes left the result is 0, as it is for a continuation byte.
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || n > left) return 0;
    for (size_t i = 1; i < n; i++)
        if ((s[i] & 0xC0) != 0x80) return 0;
    return n;
}

// Drops whole characters from the end until at most max bytes remain.
void cut_back(std::string &s, size_t max) {
    while (s.size() > max) {
        // Steps back over continuation bytes to the first byte of the last character, then removes
        // it whole. Cutting "abé", which is 4 bytes, to 3 leaves "ab", as the é takes two bytes.
        size_t at = s.size() - 1;
        while (at > 0 && (static_cast<uint8_t>(s[at]) & 0xC0) == 0x80) at--;
        s.resize(at);
    }
}

// What a note waits for, first matching rule wins.
struct wait_rule {
    enum match { CONTAINS, BEGINS, IS } how;
    const char *text;
    const char *why;
    enum whom { NOBODY, DESTINATION, VIA } who;
};

// The texts must match the notes stored with the rows word for word, because a note is the only
// source for the reason. A reworded note matches no rule, and the row is then shown without a
// waiting reason. CONTAINS serves notes where other words may come before the fixed part.
const wait_rule kWaitRules[] = {
    {.how = wait_rule::CONTAINS, .text = " is busy; sending when ", .why = "busy", .who = wait_rule::NOBODY},
    {.how = wait_rule::CONTAINS, .text = "nobody to ask to pass it on", .why = "heard", .who = wait_rule::DESTINATION},
    {.how = wait_rule::BEGINS, .text = "waiting to hear ", .why = "addressee", .who = wait_rule::DESTINATION},
    {.how = wait_rule::IS,
     .text = "no relay volunteered yet; asking again after a growing wait",
     .why = "relay",
     .who = wait_rule::NOBODY},
    {.how = wait_rule::IS, .text = "relay failed; asking again after a growing wait", .why = "relay", .who = wait_rule::NOBODY},
    {.how = wait_rule::IS,
     .text = "relay hand-off preempted; asking again after a growing wait",
     .why = "relay",
     .who = wait_rule::NOBODY},
    {.how = wait_rule::IS, .text = "still seeking a relay; will keep trying", .why = "relay", .who = wait_rule::NOBODY},
    {.how = wait_rule::IS,
     .text = "relay handed off; awaiting confirmation on next contact",
     .why = "relay_report",
     .who = wait_rule::VIA},
    {.how = wait_rule::IS,
     .text = "delivery still unconfirmed; will keep trying",
     .why = "relay_report",
     .who = wait_rule::VIA},
    {.how = wait_rule::IS, .text = "no pickup: waiting for a gateway", .why = "gateway", .who = wait_rule::NOBODY},
    {.how = wait_rule::IS, .text = "still waiting for a gateway; will keep trying", .why = "gateway", .who = wait_rule::NOBODY},
    {.how = wait_rule::IS, .text = "pickup retry: runtime queue full", .why = "gateway", .who = wait_rule::NOBODY},
    {.how = wait_rule::IS,
     .text = "too large to send to everyone at once; held until a gateway is heard to deposit it",
     .why = "gateway",
     .who = wait_rule::NOBODY},
    {.how = wait_rule::BEGINS, .text = "cms deposit in flight", .why = "mailserver", .who = wait_rule::NOBODY},
};

bool rule_matches(const wait_rule &r, const char *note) {
    switch (r.how) {
        case wait_rule::CONTAINS: return std::strstr(note, r.text) != nullptr;
        case wait_rule::BEGINS: return std::strncmp(note, r.text, std::strlen(r.text)) == 0;
        case wait_rule::IS: return std::strcmp(note, r.text) == 0;
    }
    return false;
}

bool blank(const char *s) { return !s || !s[0]; }

// Packed callsigns as "A, B, C", at most 255 characters.
std::string address_list(const uint8_t (*packed)[6], int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        char cs[16];
        // A callsign that cannot be unpacked is skipped and the list goes on, but the first one
        // that would pass 255 characters, separator included, ends it.
        if (!callsign_decompress(packed[i], cs, sizeof cs)) continue;
        const std::string next = (out.empty() ? "" : ", ") + std::string(cs);
        if (out.size() + next.size() > kAddressListMax) break;
        out += next;
    }
    return out;
}

// For text given by pointer and length, which need not end in a zero byte. At most max bytes are
// taken, and a null pointer gives an empty string.
std::string bytes_text(const char *s, size_t len, size_t max = SIZE_MAX) {
    return std::string(s ? s : "", s ? (len < max ? len : max) : 0);
}

}  // namespace

std::string outbox_row_summary(const uint8_t *bytes, size_t len) {
    std::string out;
    bool space = false;
    for (size_t i = 0; bytes && i < len;) {
        if (is_space(bytes[i])) {
            // White space is only remembered here and written before the next character kept. Runs
            // thus shrink to one space, and none appears at either end: "  hi \n there " becomes
            // "hi there".
            space = !out.empty();
            i++;
            continue;
        }
        if (bytes[i] < 32 || bytes[i] == 127) {  // other control characters are dropped
            i++;
            continue;
        }
        const size_t n = utf8_char_len(bytes + i, len - i);
        if (n == 0) {  // not the start of a whole character
            // Skipping a single byte lets the scan pick up again at the next valid character, so
            // one damaged byte does not lose the rest of the text.
            i++;
            continue;
        }
        // The test counts the pending space and the whole next character. A text of exactly 60
        // bytes is returned unmarked; one character more cuts it back to at most 57 bytes, drops
        // trailing spaces and adds "...", so the result stays within 60.
        if (out.size() + (space ? 1 : 0) + n > kSummaryMax) {
            cut_back(out, kSummaryCut);
            while (!out.empty() && out.back() == ' ') out.pop_back();
            return out + "...";
        }
        if (space) out += ' ';
        space = false;
        out.append(reinterpret_cast<const char *>(bytes + i), n);
        i += n;
    }
    return out;
}

outbox_wait_reason outbox_row_wait(const char *note, const char *dst, const char *via) {
    if (blank(note)) return {nullptr, nullptr};
    for (const wait_rule &r : kWaitRules) {
        if (!rule_matches(r, note)) continue;
        // The note itself is not searched for a name; the rule says whether the row's destination
        // or its carrier is the one waited for. If that field is blank, the reason is still given
        // and who is null.
        const char *who = r.who == wait_rule::DESTINATION ? dst : r.who == wait_rule::VIA ? via : nullptr;
        return {r.why, blank(who) ? nullptr : who};
    }
    return {nullptr, nullptr};
}

// Optional members are written only when they have a value, so a client must treat a missing key
// as "not known" or "does not apply".
std::string outbox_row_object(const outbox_item &row, bool with_body, row_view view) {
    ReplyObject o;
    o.num("id", row.id);
    if (row.client_msg_id) o.str("client_msg_id", row.client_msg_id);
    o.str("dst", row.dst ? row.dst : "").num("cap_rate", row.cap_rate).num("state", row.state);
    o.str("state_name", sm_outbox_state_name(row.state)).num("bytes", row.body_len);
    o.num("created_ms", row.created_ms).num("updated_ms", row.updated_ms).num("attempts", row.attempts);
    const char *kind_name = payload_kind_name(uint32_t(row.kind));
    o.num("kind", row.kind).str("kind_name", row.is_relay ? (std::string("RELAY_") + kind_name).c_str() : kind_name);
    if (row.is_relay) o.flag("is_relay", true);
    if (row.error) o.str("error", row.error);
    if (!blank(row.transport)) o.str("transport", row.transport);
    // A row counts as the caller's own only if it was not relayed for others, names no origin
    // member and is not a pickup delivery; the view alone is not enough.
    o.flag("mine", view == ROW_OWN && !row.is_relay && blank(row.origin_member) && !row.pickup_delivery);

    // Custody: who carried it and as what.
    o.flag("delivered", row.delivered != 0);
    const char *via = blank(row.via) ? nullptr : row.via;
    const char *role = blank(row.via_role) ? nullptr : row.via_role;
    // A transferred row with no carrier recorded names the member it was transferred to, and the
    // role then becomes "gateway" even if another was stored.
    if (row.state == OUTBOX_TRANSFERRED && !via && !blank(row.xfer_member)) {
        via = row.xfer_member;
        role = "gateway";
    } else if (row.state == OUTBOX_DEFERRED && !role && row.cms_copy == 2) {
        role = "mailserver";
    }
    if (via) o.str("via", via);
    if (role) o.str("via_role", role);

    if (row.state == OUTBOX_DEFERRED) {
        // For a deferred row the error field doubles as the note that tells what it waits for.
        const outbox_wait_reason w = outbox_row_wait(row.error, row.dst, via);
        if (w.why) o.str("wait_why", w.why);
        if (w.who) o.str("wait_for", w.who);
    }

    // This is the gate for another operator's text: with ROW_OTHERS, has_body is false, so the
    // mail is not decoded and neither summary nor body is written, even when with_body is set.
    const bool has_body = view != ROW_OTHERS && row.body && row.body_len > 0;
    const size_t len = has_body ? size_t(row.body_len) : 0;
    payload_mail_record mail{};
    // A mail body that does not decode gives no summary and no mail fields, yet body_b64 below
    // still carries it when bodies are wanted.
    const bool is_mail = has_body && row.kind == PAYLOAD_KIND_MAIL && payload_mail_decode(row.body, len, &mail) == 0;
    std::string what;
    if (is_mail) {
        if (mail.subject_len > 0)
            what = outbox_row_summary(reinterpret_cast<const uint8_t *>(mail.subject), mail.subject_len);
        // A subject can be present and still give an empty summary, for instance when it is all
        // spaces; the mail's text is used then.
        if (what.empty()) what = outbox_row_summary(mail.body, mail.body_len);
        if (mail.flags & MAIL_F_REPLY_TO) o.num("in_reply_to_crc16", mail.in_reply_to_crc16);
        if (mail.to_count > 0) {
            char to[16];
            if (callsign_decompress(mail.to[0], to, sizeof to)) o.str("mail_to", to);
        }
    } else if (has_body && row.kind == PAYLOAD_KIND_TEXT) {
        what = outbox_row_summary(row.body, len);
    }
    if (!what.empty()) o.str("what", what.c_str());

    if (with_body && is_mail) {
        // The e-mail addresses follow the callsigns, as the composer takes them back.
        std::string to = address_list(mail.to, mail.to_count);
        // Unlike the callsign list, an address that does not fit is skipped and later, shorter
        // ones are still tried. With 250 characters so far, a 4-character address needs 256 and is
        // left out, while one of 3 reaches exactly 255.
        for (int i = 0; i < mail.ext_count; i++)
            if (to.size() + mail.ext_to_len[i] + 2 <= kAddressListMax)
                to += (to.empty() ? "" : ", ") + std::string(mail.ext_to[i], mail.ext_to_len[i]);
        o.str("to", to.c_str());
        o.str("cc", address_list(mail.cc, mail.cc_count).c_str());
        if (mail.subject_len > 0) o.str("subject", bytes_text(mail.subject, mail.subject_len).c_str());
        if (mail.from_display_len > 0)
            o.str("from_display", bytes_text(mail.from_display, mail.from_display_len, kFromDisplayMax).c_str());
        if (mail.body_len > 0)
            o.str("mail_body", bytes_text(reinterpret_cast<const char *>(mail.body), mail.body_len).c_str());
        o.num("attachment_count", mail.attachment_count);
    }
    if (with_body && has_body) o.str("body_b64", cmd_body_base64(row.body, len).c_str());
    const char *t = o.text();
    return t ? t : "";
}
