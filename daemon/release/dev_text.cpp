/*
 * Cleans, cuts and joins plain texts into the body of a mail. dev_text_fit shortens one
 * attachment, dev_text_show puts the kept ones under their titles, and dev_text_mail sets header
 * lines and a note in front of that text. dev_report_tail finds the last lines of a long text by
 * offset, without copying. No state is kept between calls.
 */
#include "daemon/release/dev_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/feedback_sanitize.h"

namespace {

const char *const kTitles[] = {"Rig test: the CAT profile report", "Radio self test result",
                               "Daemon log (last lines)", "Device and platform"};

}  // namespace

const char *dev_text_title(int attachment) {
    return attachment >= 0 && attachment < 4 ? kTitles[attachment] : "";
}

bool dev_text_fit(const char *text, size_t len, size_t limit, std::string *out) {
    out->clear();
    if (limit <= 1) return false;
    if (!text) len = 0;
    // The buffer follows the smaller need: 100 bytes with limit 1000 get 116, while a text of many
    // megabytes gets 5096 and is not buffered whole.
    const size_t cap = len < limit + 4096 ? len + 16 : limit + 4096;
    std::vector<char> scratch(cap);
    feedback_sanitize_stats stats;
    const size_t cleaned = feedback_sanitize_max(text ? text : "", len, scratch.data(), cap, cap,
                                                 std::max<size_t>(len, 65536), &stats);
    if (cleaned <= limit && !stats.cut) {
        out->assign(scratch.data(), cleaned);
        return true;
    }
    // Whole lines only, leaving room for the marker.
    const size_t room = std::min(cleaned, limit < 160 ? 0 : limit - 160);
    // keep ends just past the last line feed in the first limit - 160 bytes, 840 for a limit of
    // 1000. Without a line feed there it stays 0 and the marker stands alone.
    size_t keep = 0;
    for (size_t i = room; i > 0; --i)
        if (scratch[i - 1] == '\n') {
            keep = i;
            break;
        }
    const size_t whole = stats.cut ? static_cast<size_t>(stats.in_bytes) : cleaned;
    const size_t left = whole > keep ? whole - keep : 0;
    char marker[128];
    snprintf(marker, sizeof marker, "[cut: %zu bytes of this part left out; it is longer than %zu bytes]\n",
             left, limit);
    out->assign(scratch.data(), keep);
    *out += marker;
    return true;
}

std::string dev_text_show(const char *const kept[4]) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        if (!kept[i]) continue;
        s += "=== ";
        s += kTitles[i];
        s += " ===\n";
        s += kept[i];
        s += "\n\n";
    }
    return s;
}

bool dev_text_mail(const dev_mail_header &h, const char *note, const char *shown, std::string *out) {
    auto text = [](const char *v) { return v ? v : ""; };
    std::string s = "channel: dev\ngit: ";
    s += h.dev_git && h.dev_git[0] ? h.dev_git : "none";
    s += "\nplatform: ";
    s += text(h.platform);
    s += "\nversion: ";
    s += text(h.version);
    s += "\ncallsign: ";
    s += text(h.callsign);
    s += "\ndev installation: ";
    s += text(h.install_id);
    s += "\n";
    if (h.snapshot_ref && h.snapshot_ref[0]) {
        s += "telemetry snapshot: ";
        s += h.snapshot_ref;
        s += "\n";
    }
    s += "sent: ";
    s += text(h.sent);
    s += "\n\n";
    s += note && note[0] ? note : "(no note)";
    s += "\n\n";
    if (shown) s += shown;
    s += "-- \nSent by hand from a development build of Zevra.\n";
    // An oversized body is refused whole, not shortened; out is emptied so that no earlier text is
    // mistaken for the mail.
    if (s.size() > DEV_MAIL_MAX) {
        out->clear();
        return false;
    }
    *out = std::move(s);
    return true;
}

size_t dev_report_tail(const char *text, size_t len, size_t max_lines, size_t max_bytes, size_t *out_len) {
    *out_len = 0;
    if (!text || len == 0) return len;
    // A final line feed ends the last line and breaks nothing.
    const size_t end = text[len - 1] == '\n' ? len - 1 : len;
    size_t breaks = 0, best = len;
    // Walks back over line starts and keeps the earliest that fits. "a\nb\nc\n" with two lines
    // allowed gives offset 2 and length 4. If even the last line exceeds max_bytes, best stays len
    // and the tail is empty.
    for (size_t s = end + 1; s-- > 0;) {
        if (s < end && text[s] == '\n') ++breaks;
        if (s != 0 && text[s - 1] != '\n') continue;
        if (len - s > max_bytes || breaks + 1 > max_lines) break;
        best = s;
    }
    *out_len = len - best;
    return best;
}
