// The mail composer's checks and words: whether a text fits the editor, one mail and one
// transmission, and what to do when it does not; when a send closes the composer; whether a mail
// with no addressee asks before going to everyone; and the sentence that tells how a mail will
// travel to its addressee and how recently it was heard. Pure functions writing into the caller's
// buffer (always terminated, nothing without a buffer). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// The editor holds this many bytes with the terminator; one mail's body at most one byte less.
constexpr size_t CS_EDITOR_CAPACITY = 1048576;
constexpr size_t CS_BODY_LIMIT = 1048575;

struct fit_result {
    size_t total = 0;     // text and tail offered
    size_t copied = 0;    // bytes written
    size_t left_out = 0;  // total - copied
    bool fitted = false;  // everything was copied
};

// Copies text and then tail into dst (at most capacity - 1 bytes, never splitting a character;
// the tail only after the whole text).
void cs_fit_text(fit_result *r, char *dst, size_t capacity, const char *text, const char *tail);
// 1 with the operator's notice when something was left out, else 0 and an empty text.
int cs_fit_notice(const fit_result *r, const char *what, char *buf, size_t size);
// Bytes over the limit, 0 when the body fits.
size_t cs_body_over(size_t length, size_t limit);
void cs_body_over_text(size_t length, size_t limit, char *buf, size_t size);
void cs_burst_over_text(int64_t compressed, int64_t largest, char *buf, size_t size);
// 0 not sent, 1 close the composer, 2 keep it open: it changed after it was sent.
int cs_send_after(bool sent, bool changed_since);
const char *cs_send_queued_text();
// True when a mail with no real addressee goes to everyone and the operator has not yet agreed.
bool cs_send_needs_everyone_ok(const char *address_field, const char *destination, bool confirmed);
// A number with "," between groups of three digits.
void cs_grouped(uint64_t v, char *buf, size_t size);

struct route_facts {
    const char *addressee = nullptr;
    bool to_everyone = false, internet_only = false, server_path = false, relay_asked = false;
    int64_t heard_age_s = -1;  // negative: never heard
    bool has_snr = false;
    float snr_db = 0;
    bool size_known = false, fits_at_all = false, fits_path_now = false;
    float airtime_s = 0;
};

// The route sentence; its class (0 normal, 1 not heard lately, 2 too big) is returned and also
// written to out_class when given.
int cpath_words(const route_facts *f, char *buf, size_t size, int *out_class);
// "not heard", "just now", "%lld min ago", "%lld h ago" or "%lld d ago".
void cpath_heard_ago(int64_t seconds, char *buf, size_t size);
