// The texts of a development problem report: an attachment cut to its limit at a line boundary
// with a visible marker, the kept attachments under their titles, and the plain-text mail body
// with its size limit. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t DEV_MAIL_MAX = 90112;  // 88 KiB, signature included

// Attachments in report order.
enum dev_attachment : int { DEV_CAT_PROFILE = 0, DEV_SELF_TEST = 1, DEV_DAEMON_LOG = 2, DEV_DEVICE_INFO = 3 };
const char *dev_text_title(int attachment);

// The cleaned text cut to fit limit; false when the limit is 1 or less.
bool dev_text_fit(const char *text, size_t len, size_t limit, std::string *out);
// The kept attachments (null when not kept), each under "=== title ===", in report order.
std::string dev_text_show(const char *const kept[4]);

struct dev_mail_header {
    const char *dev_git;  // empty: "none"
    const char *platform;
    const char *version;
    const char *callsign;
    const char *install_id;
    const char *snapshot_ref;  // empty: no line
    const char *sent;          // "%Y-%m-%d %H:%M:%S UTC"
};
// The mail body; false when it would be over DEV_MAIL_MAX bytes.
bool dev_text_mail(const dev_mail_header &h, const char *note, const char *shown, std::string *out);

// Where the last part of text that starts at a line start and holds at most max_lines lines and
// max_bytes bytes begins (a final line feed is no line break); *out_len its length.
size_t dev_report_tail(const char *text, size_t len, size_t max_lines, size_t max_bytes, size_t *out_len);
