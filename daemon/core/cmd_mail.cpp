/*
 * Builds, sends, estimates, drafts and serves structured mail for the control commands. A
 * request's JSON is read into a record that points into separately held strings and buffers, and
 * the record is then encoded into one byte vector; sending, estimating and draft saving share this
 * path and differ in strictness and in the placement they pass. A finished mail goes to the radio
 * queue or, with an outbox row, to the mail server worker. The handlers for stored mail work on
 * the station database and tell a failed store apart from a missing row.
 */
#include "daemon/core/cmd_mail.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <mbedtls/platform_util.h>

#include "common/compress.h"
#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/version.h"
#include "daemon/air/beacons.h"
#include "daemon/core/cmd_body.h"
#include "daemon/core/cmd_dest.h"
#include "daemon/control/cmd_format.h"
#include "daemon/core/cmd_json.h"
#include "daemon/core/cmd_keep.h"
#include "daemon/core/cmd_radio.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/control_reply.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/core/zevrad_send.h"
#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_time.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/inet/mail_tag.h"
#include "daemon/loop/loop_status.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/sendqueue/mail_deposit.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/reply_slots.h"
#include "daemon/rules/link_curves.h"
#include "daemon/tx/tx_mode.h"

namespace {

constexpr const char *kNotSaved = "The station could not save that.";
// The limit is on the whole encoded mail, so a body within its own limit can still be refused once
// recipients, subject and attachments are added.
constexpr size_t kMailMaxBytes = 1048575;  // one mail, encoded, at most
constexpr size_t kExtAddressMax = 63;
constexpr size_t kShortTextMax = 31;  // from_display, author, position
constexpr size_t kSubjectMax = 255;
constexpr size_t kAttachmentNameMax = 255;
constexpr int kAirLevel = 22;    // compression level of the air-size estimate
constexpr int64_t kMailListMax = 500;  // rows of one list_mail answer
constexpr int32_t kTopRung = 2;  // one over-the-air mail fits one bulk burst at this rung
// The achievable size reach_of reports for a link above the floor but too weak for bulk: 601
// compressed bytes fit, 602 do not.
constexpr uint32_t kLongburstBytes = 601;
// Airtime of one bulk frame. The estimate multiplies it by the planned frame count, so 4 frames
// give 23.936 s.
constexpr double kBulkFrameSeconds = 5.984;
constexpr uint32_t kRecentFloorS = 1800;
// Counted in bytes, so a folder name with multi-byte UTF-8 characters reaches the limit with fewer
// than 32 characters.
constexpr size_t kFolderMax = 32;

void mail_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_MAIL, event, kv, n);
}

// Whether a mail server is set up for the internet transport (an address, and registered).
bool mail_server_configured(zevrad_daemon *d) {
    // The pointers are tested before mailgw_configured is called. Code that runs after a true
    // answer, such as mail_send_by_internet, uses d->loop and d->store without testing them again.
    return d->loop && d->store && d->mail && mailgw_configured(d->mail);
}

// ---- building ----

struct mime_row {
    const char *name;
    uint32_t code;
};

// Names are compared exactly and case counts: "image/png" gives 3, while "image/PNG" matches no
// row and gives 0.
const mime_row kMimeCodes[] = {
    {.name = "text/plain", .code = 1},      {.name = "image/jpeg", .code = 2},
    {.name = "image/png", .code = 3},       {.name = "audio/wav", .code = 4},
    {.name = "audio/opus", .code = 5},      {.name = "video/mp4", .code = 6},
    {.name = "application/pdf", .code = 7}, {.name = "application/json", .code = 8},
    {.name = "text/html", .code = 9},       {.name = "zevra/overlay", .code = 10},
};

// A MIME name to its code; 0 (application/octet-stream) for any name not listed.
uint32_t mime_code_of(const std::string &name) {
    for (const mime_row &row : kMimeCodes)
        if (name == row.name) return row.code;
    return 0;
}

// A string member of a request's text; empty when it is absent or not a string.
std::string member_text(const char *request, const char *key) {
    // Absent, null and non-string members all come back as empty text, so callers cannot tell them
    // from "". Where the difference matters, as for the body, mail_fill looks at the JSON kind
    // itself.
    const json_value v = json_member(request, key);
    return v.kind == JSON_KIND_STRING ? json_string_text(v) : std::string();
}

// The texts and bytes a mail record points into while it is built.
struct mail_parts {
    std::string subject, from_display, author, position, body;
    std::vector<std::string> ext;  // external addresses, To first
    std::vector<std::string> att_names;
    std::vector<std::vector<uint8_t>> att_data;
    // The record keeps c_str() pointers to the attachment names while more names are being added.
    // A short std::string holds its text inside the object, so a reallocation of the vector would
    // leave those pointers dangling. Reserving the maximum prevents that, as the visiting
    // functions stop adding at the same constants.
    mail_parts() {
        ext.reserve(MAIL_MAX_EXT_TO);
        att_names.reserve(MAIL_MAX_ATTACHMENTS);
        att_data.reserve(MAIL_MAX_ATTACHMENTS);
    }
};

// One recipient list as it is visited: its packed entries go into the record's array.
struct recipient_list {
    // Both pointers lead into the mail record itself, so a packed recipient is in the record at
    // once and count is the record's own to_count or cc_count.
    uint8_t (*entries)[6] = nullptr;
    uint8_t *count = nullptr;
    bool full = false;
    std::string first_bad{};  // the first text that packs neither as a callsign nor as a token
};

// One instance serves both To and Cc, which makes the limit on external addresses a joint one. The
// walk only sets these flags; mail_fill turns them into an error after both lists are read.
struct ext_list {
    bool too_long = false;
    bool full = false;
};

// Sorts one recipient by its text: anything with an '@' is an external address and is kept as a
// string, everything else must pack into six bytes. Problems are noted in the list state rather
// than returned, so the walk goes on and mail_fill decides what is fatal.
void visit_recipient(const std::string &text, recipient_list *list, ext_list *ext, mail_parts *parts) {
    if (text.find('@') != std::string::npos) {
        // An address of 63 bytes is accepted and one of 64 sets too_long. The address itself is
        // not stored, so the flag is the one trace of it.
        if (text.size() > kExtAddressMax) {
            ext->too_long = true;
        } else if (parts->ext.size() < MAIL_MAX_EXT_TO) {
            parts->ext.push_back(text);
        } else {
            ext->full = true;
        }
        return;
    }
    // Tested before the slot is taken, since entries[*count] would lie past the end of a full
    // list.
    if (*list->count >= MAIL_MAX_TO) {
        list->full = true;
        return;
    }
    // The next free slot is used as the packing target directly. The count rises only on success,
    // so whatever a failed attempt leaves there lies outside the counted entries, and the next
    // recipient packs over it.
    uint8_t *slot = list->entries[*list->count];
    const char *cs = text.c_str();
    // Reserved texts skip the ordinary callsign packing and go straight to the token form. Any
    // other text tries the callsign first and falls back to a token, which is how a short mailbox
    // name gets in.
    const bool packed =
        (!callsign_str_is_reserved(cs) && callsign_compress(cs, slot)) || callsign_compress_token(cs, slot);
    if (packed) {
        (*list->count)++;
        return;
    }
    const log_kv kv[] = {log_kv_str("cs", cs)};
    mail_log(LOG_WARN, "cmd_send_mail_bad_recipient", kv, 1);
    // Each bad recipient is logged, but the error answer names just one, so the first is kept.
    if (list->first_bad.empty()) list->first_bad = text;
}

void visit_recipients(const char *request, const char *key, recipient_list *list, ext_list *ext,
                      mail_parts *parts) {
    // A missing member or one that is not an array counts as an empty list, and elements that are
    // not strings are skipped. Neither is an error.
    const json_value array = json_member(request, key);
    json_walk w;
    if (array.kind != JSON_KIND_ARRAY || !json_array_open(&w, array)) return;
    json_value e;
    while (json_array_next(&w, &e))
        if (e.kind == JSON_KIND_STRING) visit_recipient(json_string_text(e), list, ext, parts);
}

// Reads the attachments into the record; false with the first attachment's error.
bool visit_attachments(const char *request, payload_mail_record *m, mail_parts *parts, std::string *error) {
    // A mail without an attachments array is complete as it is, so this returns true. Errors are
    // returned at the first bad attachment, with the record partly filled; the caller must then
    // drop the record.
    const json_value array = json_member(request, "attachments");
    json_walk w;
    if (array.kind != JSON_KIND_ARRAY || !json_array_open(&w, array)) return true;
    bool full = false;
    json_value e;
    while (json_array_next(&w, &e)) {
        // Attachments past the limit are not decoded or stored. The walk runs on to the end and
        // the refusal follows after the loop, so a faulty attachment within the limit is reported
        // ahead of the excess.
        if (m->attachment_count >= MAIL_MAX_ATTACHMENTS) {
            full = true;
            continue;
        }
        // A bare string or number in the array therefore ends in the missing name error below.
        const cmd_json_object item(e);  // another kind of element has no members
        std::string name = item.text("name");
        if (name.empty()) {
            *error = "attachment missing 'name' field";
            return false;
        }
        if (name.size() > kAttachmentNameMax) {
            *error = cmd_format("attachment name '%.80s' exceeds %u bytes", name.c_str(),
                                static_cast<unsigned>(kAttachmentNameMax));
            return false;
        }
        // A code from 0 to 255 wins over the name. The default of -1 makes a missing code fall
        // through to mime_name, and so does one out of range: code 300 with "image/jpeg" gives 2,
        // and with no known name gives 0.
        const int64_t code = item.whole("mime_code", -1);
        const uint32_t mime =
            code >= 0 && code <= 255 ? static_cast<uint32_t>(code) : mime_code_of(item.text("mime_name"));
        std::vector<uint8_t> data;
        // Empty text skips the decoder and leaves an attachment of zero bytes, which is allowed.
        // Text that does not decode refuses the whole mail.
        const std::string b64 = item.text("data_b64");
        if (!b64.empty() && !cmd_body_from_base64(b64, &data)) {
            *error = cmd_format("attachment '%.80s': invalid base64 in data_b64", name.c_str());
            return false;
        }
        // Both values are moved into parts before the record takes its pointers. Pointers to the
        // local name and data would die at the end of this pass of the loop.
        parts->att_names.push_back(std::move(name));
        parts->att_data.push_back(std::move(data));
        payload_mail_attachment &a = m->attachments[m->attachment_count++];
        a.name = parts->att_names.back().c_str();
        a.name_len = parts->att_names.back().size();
        a.mime_code = mime;
        a.data = parts->att_data.back().data();
        a.data_len = static_cast<uint32_t>(parts->att_data.back().size());
    }
    if (full) {
        *error = "attachments exceed MAIL_MAX_ATTACHMENTS (16)";
        return false;
    }
    // The flag is set only when something was attached, so an empty array encodes like an absent
    // one.
    if (m->attachment_count > 0) m->flags |= MAIL_F_ATTACHMENTS;
    return true;
}

// A short optional text member: false with "<name> exceeds <max> bytes" when longer; sets flag
// when given and not empty.
bool short_text(const char *request, const char *name, size_t max, std::string *out, payload_mail_record *m,
                uint8_t flag, std::string *error) {
    *out = member_text(request, name);
    // Absent and empty are the same here: the flag stays clear and the text has length 0.
    if (out->empty()) return true;
    if (out->size() > max) {
        *error = cmd_format("%s exceeds %u bytes", name, static_cast<unsigned>(max));
        return false;
    }
    // The flag is added, not assigned, because the record collects flags from several members and
    // two of them share one flag.
    m->flags |= flag;
    return true;
}

// The mail of a request in the record (pointing into parts); false with the reason.
bool mail_fill(const char *request, bool strict, payload_mail_record *m, mail_parts *parts,
               std::string *error) {
    // The body is the one member that must be present. An empty string is accepted, while null, a
    // number or no member at all is refused before the record is touched.
    const json_value body = json_member(request, "body");
    if (body.kind != JSON_KIND_STRING) {
        *error = "missing 'body' field (may be empty string)";
        return false;
    }
    *m = payload_mail_record{};
    m->version = 2;
    m->date_s = send_mail_date_s(platform_wall_ms(), zevra_build_epoch_s());

    // To and Cc each write to their own array and counter but share ext. To is visited first, so
    // its external addresses stand ahead of those from Cc in the record's single external list.
    recipient_list to{.entries = m->to, .count = &m->to_count};
    recipient_list cc{.entries = m->cc, .count = &m->cc_count};
    ext_list ext;
    visit_recipients(request, "to", &to, &ext, parts);
    visit_recipients(request, "cc", &cc, &ext, parts);
    // The checks run after both lists are read, in a fixed order: too many callsigns, an unusable
    // recipient, an external address that is too long, too many external addresses. A request with
    // several faults gets the first of these.
    if (to.full || cc.full) {
        *error = "recipient list exceeds MAIL_MAX_TO/CC (16 each)";
        return false;
    }
    // A bad To entry is named before a bad Cc entry. With strict off, as for an estimate, bad
    // recipients are simply left out and the rest of the mail is still measured.
    const std::string &bad = !to.first_bad.empty() ? to.first_bad : cc.first_bad;
    if (strict && !bad.empty()) {
        *error = cmd_format(
            "recipient '%.23s' cannot be addressed: use a callsign, a short mailbox name (letters and "
            "digits), 0CQCQCQ for everyone, 0 + a net name, or an e-mail address. Nothing was sent.",
            bad.c_str());
        return false;
    }
    if (ext.too_long) {
        *error = cmd_format("external address exceeds %d bytes", static_cast<int>(kExtAddressMax));
        return false;
    }
    if (ext.full) {
        *error = cmd_format("external addresses exceed MAIL_MAX_EXT_TO (%d)", MAIL_MAX_EXT_TO);
        return false;
    }
    // Pointers to the addresses are taken here, after the last one was added, and parts->ext must
    // not change from now on.
    for (const std::string &a : parts->ext) {
        m->ext_to[m->ext_count] = a.c_str();
        m->ext_to_len[m->ext_count++] = a.size();
    }
    if (m->ext_count > 0) m->flags |= MAIL_F_EXT_TO;

    // Values from 0 to 65535 name a parent mail, and the flag marks that there is one, since 0 is
    // itself a possible CRC. A negative or non-numeric value means no reply; 65536 and above is
    // refused.
    const json_value reply = json_member(request, "in_reply_to_crc16");
    int64_t parent = -1;
    if (reply.kind == JSON_KIND_NUMBER && json_value_int64(reply, &parent) && parent >= 0) {
        if (parent > 65535) {
            *error = "in_reply_to_crc16 out of range";
            return false;
        }
        m->in_reply_to_crc16 = static_cast<uint16_t>(parent);
        m->flags |= MAIL_F_REPLY_TO;
    }
    // Author and position share MAIL_F_AUTHOR, so a position alone sets the flag with an empty
    // author. mail_encode_record tests author_len rather than the flag and can still fill in the
    // station's callsign.
    if (!short_text(request, "from_display", kShortTextMax, &parts->from_display, m, MAIL_F_FROM_DISPLAY,
                    error) ||
        !short_text(request, "subject", kSubjectMax, &parts->subject, m, MAIL_F_SUBJECT, error) ||
        !short_text(request, "author", kShortTextMax, &parts->author, m, MAIL_F_AUTHOR, error) ||
        !short_text(request, "position", kShortTextMax, &parts->position, m, MAIL_F_AUTHOR, error))
        return false;
    // The record borrows these texts without copying them, so parts has to stay alive and
    // unchanged until the record is encoded.
    m->from_display = parts->from_display.c_str();
    m->from_display_len = parts->from_display.size();
    m->subject = parts->subject.c_str();
    m->subject_len = parts->subject.size();
    m->author = parts->author.c_str();
    m->author_len = parts->author.size();
    m->position = parts->position.c_str();
    m->position_len = parts->position.size();

    // The text must be held in parts, since the record points at its bytes and a temporary string
    // would be gone by the time of encoding.
    parts->body = json_string_text(body);
    if (parts->body.size() > MAIL_MAX_BODY) {
        *error = cmd_format("body exceeds %u bytes", static_cast<unsigned>(MAIL_MAX_BODY));
        return false;
    }
    m->body = reinterpret_cast<const uint8_t *>(parts->body.data());
    m->body_len = static_cast<uint32_t>(parts->body.size());
    // Attachments come last, so a request that fails on recipients, texts or body is refused
    // before any base64 is decoded.
    return visit_attachments(request, m, parts, error);
}

// Orders each list of a mail to everyone with the stations heard here most recently first.
void order_by_heard(zevrad_daemon *d, payload_mail_record *m) {
    // Start of the window in seconds: the wall clock is in milliseconds and is divided first. With
    // the clock at 10000 s and a window of 1800 s, stations heard since 8200 s count.
    const int64_t since_s = platform_wall_ms() / 1000 - air_recent_window_s(d->loop, kRecentFloorS);
    // Works on one list at a time with a parallel array of times. Reserved entries and ones that
    // do not unpack keep the time 0, the same as no recorded hearing.
    auto order = [&](uint8_t(*list)[6], int n) {
        int64_t heard[MAIL_MAX_TO] = {};
        for (int i = 0; i < n; i++) {
            char cs[CALLSIGN_TEXT_CAP];
            if (callsign_is_reserved(list[i]) || !callsign_decompress(list[i], cs, sizeof cs)) continue;
            heard[i] = station_manager_heard_here(d->store, cs, since_s);
        }
        reply_order_heard_first(list, heard, n);
    };
    // The lists are ordered separately, so nobody moves between To and Cc.
    order(m->to, m->to_count);
    order(m->cc, m->cc_count);
}

// Over-the-air capacity of one mail, and the refusal of a mail that does not fit it.
uint32_t air_capacity() { return bulk_burst_capacity(kTopRung); }
// The sizes are subtracted unsigned, so call this only when compressed is greater than capacity.
// For example, 10250 bytes against 10000 reads as 250 bytes over.
std::string oversize_text(size_t compressed, uint32_t capacity) {
    return cmd_format(
        "the mail is %zu bytes after compression; one transmission carries at most %u (%zu bytes "
        "over). Cut the text or drop an attachment.",
        compressed, capacity, compressed - capacity);
}

}  // namespace

// The common last step for a new mail and for a stored draft. With a placement it first adapts the
// record to this station, changing it in place: tidying, default author, the everyone test and the
// order of recipients. It then encodes, adds the tag if there is a mail key, and checks the total
// size. A null placement, as for saving a draft, skips the adapting and the tag.
bool mail_encode_record(payload_mail_record *m, mail_placement *place, std::vector<uint8_t> *out,
                        std::string *error) {
    if (place && place->d) {
        zevrad_daemon *d = place->d;
        payload_mail_record_tidy(m, d->config.callsign);
        // A mail names its author: with no operator seat given, the station writes its own
        // callsign, so the reader sees who wrote it whichever station brings it.
        if (m->author_len == 0 && callsign_is_valid(d->config.callsign) &&
            !callsign_is_placeholder(d->config.callsign)) {
            // This points into the daemon's configuration rather than into parts. That is enough,
            // because the record is encoded before this function returns.
            m->author = d->config.callsign;
            m->author_len = std::strlen(d->config.callsign);
            m->flags |= MAIL_F_AUTHOR;
        }
        // The result goes back to the caller through place: cmd_mail_submit changes the opener by
        // it, cmd_mail_promote_draft clears the row's addressee, and the estimate treats the mail
        // as a broadcast.
        place->to_everyone = mail_send_to_everyone(m, place->opener.c_str()) == 1;
        // Ordering needs a store lookup per callsign. An estimate leaves order unset and skips
        // that work.
        if (place->to_everyone && place->order && d->loop && d->store) order_by_heard(d, m);
    }
    // With the mail key the mail carries its tag, so the mail server knows a registered station made it.
    uint8_t mail_key[32];
    // mail_key is filled only when tag is true. Every later use of it, the wiping included,
    // therefore depends on tag.
    const bool tag = place && place->d && place->d->mail && mailgw_our_mailkey(place->d->mail, mail_key);
    // Has to be set before the size is taken, so that the size and the encoding are both those of
    // a tagged mail.
    if (tag) m->flags |= MAIL_F_TAG;
    const int size = payload_mail_encoded_size(m);
    if (size <= 0) {
        // The key is wiped on this early return as well as on the common path below.
        // mbedtls_platform_zeroize is used because a compiler may drop a plain memset on a buffer
        // that is not read again.
        if (tag) mbedtls_platform_zeroize(mail_key, sizeof mail_key);
        *error = "payload_mail_encoded_size failed";
        return false;
    }
    out->assign(static_cast<size_t>(size), 0);
    // The encoder must write exactly the size computed before. Any other result counts as a
    // failure, so a mail of the wrong length does not leave this function.
    bool encoded = payload_mail_encode(m, out->data(), out->size()) == size;
    if (encoded && tag) {
        // The tag is computed over the encoded bytes up to its own place and written right behind
        // them. That works only after encoding, and a prefix length of 0 or less makes the whole
        // encoding fail.
        const int covered = payload_mail_tag_prefix_len(out->data(), out->size());
        encoded = covered > 0 && mail_tag_compute(mail_key, out->data(), static_cast<size_t>(covered),
                                                  out->data() + covered);
    }
    // The key's last use is above, so it is wiped before the result is examined, and both outcomes
    // are covered by this one line.
    if (tag) mbedtls_platform_zeroize(mail_key, sizeof mail_key);
    if (!encoded) {
        *error = "encode failed";
        return false;
    }
    // Checked on the finished bytes, the one point where all parts are counted together: 1048575
    // bytes pass, 1048576 do not.
    if (out->size() > kMailMaxBytes) {
        *error = cmd_format(
            "the mail is %d bytes with its recipients, subject and attachments; a mail holds at most "
            "%u bytes in all",
            size, static_cast<unsigned>(kMailMaxBytes));
        return false;
    }
    return true;
}

bool mail_build_encoded(const char *request, bool strict, mail_placement *place, std::vector<uint8_t> *out,
                        int *attachment_count, std::string *error) {
    // The record points into parts, so both live side by side until the encoding is done. The
    // bytes in out are independent of them, and so out may outlive this call.
    payload_mail_record m;
    mail_parts parts;
    if (!request || !mail_fill(request, strict, &m, &parts, error)) return false;
    if (attachment_count) *attachment_count = m.attachment_count;
    return mail_encode_record(&m, place, out, error);
}

// Decodes a stored draft and encodes it again for sending now. The decoded record points into
// stored, and out is overwritten while the record is still being read, so the two must not be the
// same buffer.
bool cmd_mail_reencode_for_send(const uint8_t *stored, size_t len, mail_placement *place,
                                std::vector<uint8_t> *out, std::string *error) {
    payload_mail_record m;
    // Missing bytes and bytes that do not decode give the same error. out has not been touched by
    // then.
    if (!stored || payload_mail_decode(stored, len, &m) != 0) {
        *error = "the draft is not a readable mail";
        return false;
    }
    // The tag and the date are those of the moment of sending; the decoded texts point into the
    // stored bytes, which outlive the encode.
    m.flags &= static_cast<uint8_t>(~MAIL_F_TAG);
    // The flag has to go because mail_encode_record only ever sets it. Left over from the draft,
    // it would mark a tag that is not computed when this station has no mail key.
    m.date_s = send_mail_date_s(platform_wall_ms(), zevra_build_epoch_s());
    return mail_encode_record(&m, place, out, error);
}

// The mail goes to the mail server rather than the air: its outbox row waits as airing until the
// server has it.
static bool mail_send_by_internet(zevrad_daemon *d, const char *request, const mail_placement &place,
                                  const std::vector<uint8_t> &payload, mail_submit_result *out,
                                  std::string *error) {
    // An empty id is passed on as empty text; the member is optional.
    const std::string msg_id = member_text(request, "client_msg_id");
    // The row is added first because the worker is given its id. It starts as airing, since the
    // hand-over follows at once, and its addressee is the fixed "CMS" rather than the opener.
    const int64_t id = station_manager_outbox_add(d->store, msg_id.c_str(), "CMS", 0, payload.data(),
                                                  payload.size(), OUTBOX_AIRING, PAYLOAD_KIND_MAIL);
    // Without a row nothing is handed over, as the first test stops the second. If the row exists
    // but the worker does not take the mail, the row is marked failed so that it does not stay
    // airing.
    if (id <= 0 || !sendq_mail_inet_send(d->loop, id, payload.data(), payload.size())) {
        if (id > 0)
            station_manager_outbox_set_state(d->store, id, OUTBOX_FAILED, "internet send could not start");
        *error = "internet send could not start";
        return false;
    }
    const log_kv kv[] = {log_kv_str("to_opener", place.opener.c_str()),
                         log_kv_i32("att_n", out->attachment_count), log_kv_u64("encoded", payload.size()),
                         log_kv_str("transport", "inet"), log_kv_i64("tx_id", id)};
    mail_log(LOG_INFO, "cmd_send_mail", kv, std::size(kv));
    // Tells cmd_send_mail to answer with the row's id instead of the radio queue's text.
    out->by_internet = true;
    out->outbox_id = id;
    return true;
}

// Takes a request the whole way: build and encode, settle the opener, then branch by transport.
// Radio mail must also have an addressable opener and fit one transmission. Failures come back as
// text in error, without a command name, and the caller answers the client.
bool cmd_mail_submit(zevrad_daemon *d, const char *request, mail_submit_result *out, std::string *error) {
    *out = mail_submit_result{};
    // No dst means a broadcast, so the placement gets the broadcast callsign rather than an empty
    // opener.
    const std::string dst = member_text(request, "dst");
    mail_placement place{.d = d, .opener = dst.empty() ? CALLSIGN_BROADCAST : dst, .order = true};
    std::vector<uint8_t> payload;
    // Strict: one recipient that cannot be addressed stops the whole mail, instead of it going out
    // without that person.
    if (!mail_build_encoded(request, true, &place, &payload, &out->attachment_count, error)) return false;
    out->encoded_bytes = payload.size();
    // A mail found to be for everyone is opened by the broadcast callsign even when the request
    // named one station. The payload is already encoded; the change affects the radio queueing and
    // the logged opener.
    if (place.to_everyone && place.opener != CALLSIGN_BROADCAST) {
        const log_kv kv[] = {log_kv_str("asked", place.opener.c_str())};
        mail_log(LOG_INFO, "cmd_send_mail_to_everyone", kv, 1);
        place.opener = CALLSIGN_BROADCAST;
    }
    // Any other value, or none, means radio. This branch comes before the opener and air-size
    // checks, so a mail for the mail server is held to neither.
    if (member_text(request, "transport") == "inet") {
        if (!mail_server_configured(d)) {
            *error =
                "internet transport needs the mailserver set up (an address set and this station "
                "registered — Mail, folder Mailbox (net))";
            return false;
        }
        return mail_send_by_internet(d, request, place, payload, out, error);
    }
    // The opener must be something the air can address, or the mail would wait for ever.
    if (!callsign_addressee_ok(place.opener.c_str())) {
        *error = cmd_format(
            "'%.40s' is not a callsign. To send to every station use 0CQCQCQ (with the leading "
            "zero) or leave dst out.",
            place.opener.c_str());
        return false;
    }
    // Compression at level 22 is costly, so it is done only when the raw size, one byte more than
    // the payload, exceeds the capacity. With a capacity of 64006, a payload of 64005 bytes is
    // queued directly, while 64006 bytes are compressed and measured first.
    const uint32_t capacity = air_capacity();
    if (payload.size() + 1 > capacity) {
        const size_t compressed = mail_air_bytes(payload.data(), payload.size(), kAirLevel);
        if (compressed > capacity) {
            *error = oversize_text(compressed, capacity);
            return false;
        }
    }
    // The radio path gets no outbox id back, so the log carries -1 where the internet path writes
    // the row's id.
    const log_kv kv[] = {log_kv_str("to_opener", place.opener.c_str()),
                         log_kv_i32("att_n", out->attachment_count), log_kv_u64("encoded", payload.size()),
                         log_kv_str("transport", "rf"), log_kv_i64("tx_id", -1)};
    mail_log(LOG_INFO, "cmd_send_mail", kv, std::size(kv));
    if (zevrad_send_data(d, place.opener.c_str(), payload.data(), payload.size(), PAYLOAD_KIND_MAIL) != 0) {
        *error = "failed to queue (queue full / args)";
        return false;
    }
    return true;
}

// Makes a stored mail draft ready to send and answers the client itself on failure. For radio it
// saves the re-encoded mail in the row and leaves the queueing to the caller; for the internet it
// also starts the send and reports that through by_internet. On success row->body points into
// sealed, so sealed must outlive the use of row.
bool cmd_mail_promote_draft(zevrad_daemon *d, outbox_item *row, std::vector<uint8_t> *sealed,
                            bool *by_internet) {
    *by_internet = row->transport && std::strcmp(row->transport, "inet") == 0;
    // Tested before the row is changed, so a refused draft keeps its content.
    if (*by_internet && !mail_server_configured(d)) {
        command_send_error(
            d,
            "promote_draft: this mail goes over the internet, which needs the mailserver set up (an "
            "address set and this station registered). The draft stays in Drafts.");
        return false;
    }
    const char *dst = row->dst && row->dst[0] ? row->dst : CALLSIGN_BROADCAST;
    mail_placement place{.d = d, .opener = dst, .order = true};
    std::string why;
    // A row without a body is passed with length 0 and comes back as an unreadable draft.
    if (!cmd_mail_reencode_for_send(row->body, row->body ? static_cast<size_t>(row->body_len) : 0, &place,
                                    sealed, &why)) {
        command_send_error(d, ("promote_draft: " + why).c_str());
        return false;
    }
    // For a mail to everyone the saved addressee becomes empty. Otherwise a null is passed, and
    // row->dst below is left alone in the same way.
    const char *new_dst = place.to_everyone ? "" : nullptr;
    // Saved before the caller's copy of the row is updated, so a failed save leaves row as it was.
    if (!station_manager_outbox_edit(d->store, row->id, new_dst, sealed->data(), sealed->size())) {
        command_send_error(d, kNotSaved);
        return false;
    }
    row->body = sealed->data();
    row->body_len = static_cast<int32_t>(sealed->size());
    if (place.to_everyone) row->dst = "";
    if (!*by_internet) return true;
    // Handed to the mail server as a mail sent over the internet is: the row waits as airing
    // until the server has it.
    if (!station_manager_outbox_edit(d->store, row->id, "CMS", nullptr, 0) ||
        !station_manager_outbox_set_state(d->store, row->id, OUTBOX_AIRING, nullptr) ||
        !sendq_mail_inet_send(d->loop, row->id, sealed->data(), sealed->size())) {
        // The three steps above stop at the first failure, so the worker is started only after
        // both row changes are stored. Whichever fails, the row is set back to draft, with the
        // reason, so that it does not wait as airing.
        station_manager_outbox_set_state(d->store, row->id, OUTBOX_DRAFT, "internet send could not start");
        command_send_error(d, "promote_draft: the internet send could not start. The draft stays in Drafts.");
        return false;
    }
    const log_kv kv[] = {log_kv_str("to_opener", dst), log_kv_u64("encoded", sealed->size()),
                         log_kv_str("transport", "inet"), log_kv_i64("tx_id", row->id)};
    mail_log(LOG_INFO, "cmd_promote_mail_draft", kv, std::size(kv));
    return true;
}

namespace {

// ---- sending commands ----

void cmd_send_mail(zevrad_daemon *d, const command_request *req, arena *) {
    // On false this returns without a further answer.
    if (!cmd_radio_sender_checks(d, req, "send_mail")) return;
    mail_submit_result sent;
    std::string why;
    if (!cmd_mail_submit(d, req->text, &sent, &why)) {
        command_send_error(d, ("send_mail: " + why).c_str());
        return;
    }
    ReplyObject r;
    r.str("type", "mail_queued");
    // Only a mail sent by internet has an outbox id to report, so tx_id is absent from the radio
    // answer.
    if (sent.by_internet)
        r.str("transport", "inet")
            .str("message", "Mail handed to the mailserver worker")
            .num("tx_id", sent.outbox_id);
    else
        r.str("message", cmd_radio_queued_text(d, "Mail").c_str());
    r.num("encoded_bytes", static_cast<int64_t>(sent.encoded_bytes))
        .num("attachment_count", sent.attachment_count);
    command_send_response(d, r.text());
}

// What the link to the addressee allows: the bytes one transmission can carry, named by its rate.
struct link_reach {
    bool known = false;
    float snr_db = 0;
    uint32_t readings = 0;  // the readings snr_db rests on
    uint32_t kept = 0;      // the readings there are in all
    uint32_t achievable = 0;
    // This default and top_rung's describe a transmission at full rate. They stand when there is
    // no single addressee or no estimate of the link.
    const char *rate = "5/6";
    bool fits = false;
    int32_t top_rung = kTopRung;
};

// Grades the link in three steps: bulk at the best rate the signal allows, one longburst, or
// nothing direct. The caller's fits, measured against the full capacity, is the answer until a
// link estimate replaces it.
link_reach reach_of(zevrad_daemon *d, const std::string &dst, bool to_everyone, size_t compressed,
                    bool fits) {
    link_reach r;
    r.achievable = air_capacity();
    r.fits = fits;
    // A broadcast, an empty or reserved addressee, or a station without an estimate has no link to
    // judge. known stays false and the full capacity is reported.
    if (to_everyone || dst.empty() || callsign_str_is_reserved(dst.c_str()) ||
        !sendq_link_estimate_src(d->loop, dst.c_str(), "estimate_mail", &r.snr_db, nullptr, nullptr,
                                 &r.readings, &r.kept))
        return r;
    r.known = true;
    // One frame goes as bulk from the one-frame threshold; several from the whole message's, and on
    // one reading alone they are asked for (the send does the same), above the floor.
    const uint32_t frames = link_bulk_frames(uint32_t(compressed));
    // The threshold depends on the frame count, because a message of several frames is judged as a
    // whole, with the number of readings taken into account.
    const float bulk_from = frames <= 1 ? link_bulk_one_frame_db() : link_bulk_refuse_db(frames, r.readings);
    // The second half lets a mail of several frames through below its threshold when just one
    // reading exists and the signal is at least at the floor. With two readings kept, the same
    // signal drops to longburst.
    if (r.snr_db >= bulk_from || (frames > 1 && r.kept == 1 && r.snr_db >= link_floor_db())) {
        // The link can lower the rung but not raise it above kTopRung: a link rate of 1 gives rung
        // 1, and any rate above 2 stays at 2.
        r.top_rung = std::min<int32_t>(r.top_rung, int32_t(link_top_rate(r.snr_db, TX_RATE_5_6)));
        r.achievable = bulk_burst_capacity(r.top_rung);
        r.rate = tx_top_rate_name(uint32_t(r.top_rung));
        // Measured again, because the lower rung may carry less than the full capacity the caller
        // compared with.
        r.fits = compressed <= r.achievable;
        return r;
    }
    // Below bulk the size no longer comes from a rung. Rung 0 is still set, because the caller
    // plans the airtime with it.
    r.top_rung = 0;
    if (r.snr_db >= link_floor_db()) {
        r.achievable = kLongburstBytes;
        r.rate = "longburst";
        r.fits = compressed <= kLongburstBytes;
    } else {
        // Below the floor nothing goes directly, so no mail with content fits the link.
        r.achievable = 0;
        r.rate = "relay";
        r.fits = compressed == 0;
    }
    return r;
}

void cmd_estimate_mail(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string dst = member_text(req->text, "dst");
    // The opener stays empty when dst is missing, and order stays false, so estimating does not
    // look up who was heard.
    mail_placement place{.d = d, .opener = dst};
    std::vector<uint8_t> payload;
    int attachments = 0;
    std::string why;
    // Not strict, so a recipient that cannot be addressed is left out of the estimate instead of
    // stopping it.
    if (!mail_build_encoded(req->text, false, &place, &payload, &attachments, &why)) {
        command_send_error(d, ("estimate_mail: " + why).c_str());
        return;
    }
    // Compressed on every estimate, since the size is part of the answer; cmd_mail_submit skips
    // this step for a mail that fits as it is.
    const size_t compressed = mail_air_bytes(payload.data(), payload.size(), kAirLevel);
    const uint32_t capacity = air_capacity();
    const bool fits = compressed <= capacity;
    const link_reach link = reach_of(d, dst, place.to_everyone, compressed, fits);
    // Stays 0 when the planner refuses the size at this rung, so a zero airtime in the answer
    // means there is no bulk plan, not an instant transmission.
    double airtime_s = 0;
    bulk_plan plan;
    if (!payload.empty() && bulk_plan_burst(static_cast<uint32_t>(compressed), link.top_rung, &plan) == 0)
        airtime_s = plan.frame_count * kBulkFrameSeconds;
    txm_context ctx{};
    ctx.length = static_cast<uint32_t>(compressed);
    ctx.link_known = link.known;
    ctx.margin_db = link.snr_db;
    // Held to 255 before narrowing: 256 readings cast straight to eight bits would become 0 and
    // look like none.
    ctx.readings = uint8_t(link.readings > 255 ? 255 : link.readings);
    ctx.kept = uint8_t(link.kept > 255 ? 255 : link.kept);
    ctx.broadcast = dst.empty() || place.to_everyone || callsign_str_is_reserved(dst.c_str());
    ctx.fzevra = channel_plan_profile() == 1;
    txm_decision mode{};
    transmission_choose_mode(&mode, &ctx);

    // fits compares with the largest transmission there is, fits_link with what this addressee's
    // link can carry. A mail can pass the first and fail the second, and fit_words explains the
    // first alone.
    ReplyObject r;
    r.str("type", "send_estimate")
        .num("raw_bytes", static_cast<int64_t>(payload.size() + 1))
        .num("compressed_bytes", static_cast<int64_t>(compressed))
        .num("max_bulk_bytes", capacity)
        .num("achievable_bytes", link.achievable)
        .str("achievable_rate", link.rate)
        .real("airtime_s", airtime_s, 3)
        .flag("fits", fits)
        .flag("fits_link", link.fits)
        .str("fit_words", fits ? "" : oversize_text(compressed, capacity).c_str())
        .num("attachment_count", attachments)
        .str("mode", tx_mode_name(mode.mode))
        .str("reason", mode.reason)
        .flag("link_known", link.known);
    // Left out when unknown, because the 0 held in link would read as a measured value.
    if (link.known) r.real("link_snr_db", link.snr_db, 1);
    command_send_response(d, r.text());
}

void cmd_save_mail_draft(zevrad_daemon *d, const command_request *req, arena *) {
    // A draft without an addressee stays one: its row names nobody, and it goes nowhere until
    // the operator names someone. One that cannot be addressed is refused whole, never cut.
    const std::string dst = cmd_dest_normal(member_text(req->text, "dst"));
    if (!dst.empty() && !callsign_addressee_ok(dst.c_str())) {
        command_send_error(d,
                           cmd_format("save_mail_draft: '%.40s' cannot be addressed: use a station callsign, "
                                      "0CQCQCQ for everyone, or 0 + a net name. The draft was not saved.",
                                      dst.c_str())
                               .c_str());
        return;
    }
    const std::string transport = member_text(req->text, "transport");
    std::vector<uint8_t> payload;
    int attachments = 0;
    std::string why;
    // Tag, placement and order are made when the draft is promoted; a recipient that cannot be
    // addressed is refused as a send refuses it, never dropped from the draft.
    if (!mail_build_encoded(req->text, true, nullptr, &payload, &attachments, &why)) {
        // The shared error text ends with a sentence about sending, which is swapped here for one
        // about saving. The searched words must stay the same as those in mail_fill, or the client
        // would read the wrong ending.
        const size_t tail = why.find(" Nothing was sent.");
        if (tail != std::string::npos) why.replace(tail, std::string::npos, " The draft was not saved.");
        command_send_error(d, ("save_mail_draft: " + why).c_str());
        return;
    }
    station_manager *sm = command_store(d);
    if (!sm) return;
    // Checked after encoding, because the encoded size is what the draft takes up. Both ids are 0
    // since a new draft replaces nothing.
    if (!cmd_keep_room(d, req, "save_mail_draft", payload.size(), 0, 0)) return;
    // The row is stored under the caller's account, the same one whose kept bytes were checked
    // above.
    const int64_t id = station_manager_outbox_add_by(
        sm, nullptr, dst.c_str(), static_cast<int32_t>(command_arg_int(req, "cap_rate", 0)), payload.data(),
        payload.size(), OUTBOX_DRAFT, PAYLOAD_KIND_MAIL, command_caller_account(d, req).c_str());
    if (id <= 0) {
        command_send_error(d, kNotSaved);
        return;
    }
    // The way it was to go is kept with it: it reopens so, and goes so when sent from Drafts.
    if (transport == "inet") station_manager_outbox_set_transport(sm, id, "inet");
    ReplyObject r;
    r.str("type", "draft_saved").num("id", id).num("attachment_count", attachments);
    command_send_response(d, r.text());
}

// ---- the mail store ----

// A positive "id"-like member; 0 after answering the command's text.
int64_t positive(zevrad_daemon *d, const command_request *req, const char *name, const char *error) {
    // A missing member becomes 0 and is refused like a negative one. Since valid ids start at 1,
    // the 0 returned here can mean "already answered", and callers just return on it.
    const int64_t v = command_arg_int(req, name, 0);
    if (v > 0) return v;
    command_send_error(d, error);
    return 0;
}

void answer_missing(zevrad_daemon *d, const char *command, int64_t id) {
    command_send_error(d,
                       cmd_format("%s: no such mail id=%lld", command, static_cast<long long>(id)).c_str());
}

// The answer to a store change of one mail row: rc < 0 the store failed, 0 no such row. True when
// the row changed and the caller answers its success.
bool mail_row_changed(zevrad_daemon *d, const char *command, int64_t id, int rc) {
    // Answers both failures itself, so handlers write nothing more after false.
    if (rc < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return false;
    }
    if (rc == 0) {
        answer_missing(d, command, id);
        return false;
    }
    return true;
}

const char *text_or_empty(const char *s) { return s ? s : ""; }

void cmd_list_mail(zevrad_daemon *d, const command_request *req, arena *a) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *filter = command_arg_string(req, "addressee_filter");
    // A missing or empty filter means all. An unknown word is refused rather than taken as all,
    // which would show mail the client meant to leave out.
    int32_t scope = MAIL_SCOPE_ALL;
    if (filter && *filter == "ours")
        scope = MAIL_SCOPE_OURS;
    else if (filter && *filter == "others")
        scope = MAIL_SCOPE_OTHERS;
    else if (filter && !filter->empty() && *filter != "all") {
        command_send_error(d, "list_mail: addressee_filter must be all, ours or others");
        return;
    }
    // Both numbers are clamped as 64-bit values before they are narrowed to int. Asking for
    // 4294967297 rows thus gives 500, where a plain cast would give 1.
    const int64_t limit = command_arg_int(req, "limit", 0);
    const int64_t offset = command_arg_int(req, "offset", 0);
    // The store is given the handler's arena for the rows, and nothing is freed here.
    mail_summary *rows = nullptr;
    int count = 0;
    // One answer carries at most kMailListMax rows: a client pages with "offset" for more.
    if (station_manager_mail_list_scoped(sm, int(std::clamp<int64_t>(limit, -1, kMailListMax)),
                                         command_arg_int(req, "since_ms", 0),
                                         int(std::clamp<int64_t>(offset, -1, INT32_MAX)), scope,
                                         d->config.callsign, a, &rows, &count) != 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return;
    }
    ReplyArray list;
    for (int i = 0; i < count; i++) {
        const mail_summary &m = rows[i];
        ReplyObject o;
        o.num("id", m.id)
            .num("received_ms", m.received_ms)
            .num("written_ms", m.written_ms)
            .str("from", m.sender_cs)
            .str("addressee", m.addressee_cs)
            .str("subject", m.subject)
            .num("body_len", m.body_len)
            .num("attachment_count", m.attachment_count)
            .flag("read", m.read);
        // A negative value means there is none. The test includes 0 because 0 is a possible CRC.
        if (m.crc16 >= 0) o.num("crc16", m.crc16);
        if (m.in_reply_to_crc16 >= 0) o.num("in_reply_to_crc16", m.in_reply_to_crc16);
        // A mail without a folder is shown under inbox, so clients need no case for an empty name.
        o.str("folder", m.folder && m.folder[0] ? m.folder : "inbox");
        if (m.author && m.author[0]) o.str("author", m.author);
        if (m.position && m.position[0]) o.str("position", m.position);
        list.element(o.text());
    }
    ReplyObject r;
    r.str("type", "mail_list").num("count", count).raw("rows", list.text());
    command_send_response(d, r.text());
}

void cmd_get_mail(zevrad_daemon *d, const command_request *req, arena *a) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const int64_t id = positive(d, req, "id", "get_mail: 'id' (positive int) required");
    if (!id) return;
    mail_record m{};
    // Negative is a failed read, 0 is no such row. The two get different answers, so a broken
    // store does not look like a deleted mail.
    const int found = station_manager_mail_get(sm, id, a, &m);
    if (found < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return;
    }
    if (found == 0) {
        answer_missing(d, "get_mail", id);
        return;
    }
    const std::string body = cmd_body_base64(m.body, m.body ? static_cast<size_t>(m.body_len) : 0);
    // An empty result is right for an empty body, so it counts as an encoding failure only when
    // there were bytes to encode.
    if (body.empty() && m.body && m.body_len > 0) {
        command_send_error(d, "get_mail: base64 encode failed");
        return;
    }
    ReplyArray atts;
    // Lists the attachments by index and size without their bytes. The index is what
    // get_mail_attachment takes to fetch one.
    for (int i = 0; m.attachments && i < m.attachment_count; i++) {
        const mail_attachment_info &at = m.attachments[i];
        ReplyObject o;
        o.num("idx", at.idx)
            .str("name", at.name)
            .num("mime_code", at.mime_code)
            .str("mime_name", payload_mail_mime_name(static_cast<uint32_t>(at.mime_code)))
            .num("data_len", at.data_len);
        atts.element(o.text());
    }
    // The recipient lists are stored as JSON and inserted as they stand. An empty text there would
    // break the reply, so "[]" takes its place.
    ReplyObject r;
    r.str("type", "mail")
        .num("id", m.id)
        .num("received_ms", m.received_ms)
        .num("written_ms", m.written_ms)
        .num("crc16", m.crc16)
        .str("from", m.sender_cs)
        .str("addressee", m.addressee_cs)
        .num("version", m.version)
        .num("flags", m.flags)
        .raw("to", m.to_list_json && m.to_list_json[0] ? m.to_list_json : "[]")
        .raw("cc", m.cc_list_json && m.cc_list_json[0] ? m.cc_list_json : "[]")
        .str("folder", m.folder && m.folder[0] ? m.folder : "inbox");
    if (m.has_in_reply_to) r.num("in_reply_to_crc16", m.in_reply_to_crc16);
    if (m.from_display) r.str("from_display", m.from_display);
    if (m.author && m.author[0]) r.str("author", m.author);
    if (m.position && m.position[0]) r.str("position", m.position);
    if (m.subject) r.str("subject", m.subject);
    r.num("body_len", m.body_len)
        .str("body_b64", body.c_str())
        .num("attachment_count", m.attachment_count)
        .raw("attachments", atts.text())
        .num("zevra_channel", m.zevra_channel);
    if (m.profile && m.profile[0]) r.str("profile", m.profile);
    if (m.dial_hz > 0) r.num("dial_hz", m.dial_hz);
    r.flag("read", m.read);
    command_send_response(d, r.text());
}

void cmd_get_mail_attachment(zevrad_daemon *d, const command_request *req, arena *a) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    // The index defaults to -1, not 0, because 0 is the first attachment and a missing index must
    // be refused. The upper bound matters since the index is narrowed to 32 bits below: 4294967296
    // would otherwise fetch attachment 0.
    const int64_t mail_id = command_arg_int(req, "mail_id", 0);
    const int64_t idx = command_arg_int(req, "idx", -1);
    if (mail_id <= 0 || idx < 0 || idx > INT32_MAX) {
        command_send_error(
            d, "get_mail_attachment: 'mail_id' (positive int) and 'idx' (non-negative int) are required");
        return;
    }
    const char *name = nullptr;
    int32_t mime = 0, len = 0;
    const uint8_t *data = nullptr;
    const int got =
        station_manager_mail_get_attachment(sm, mail_id, int32_t(idx), a, &name, &mime, &data, &len);
    if (got < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return;
    }
    if (got == 0) {
        command_send_error(d, cmd_format("get_mail_attachment: no attachment for mail_id=%lld idx=%lld",
                                         static_cast<long long>(mail_id), static_cast<long long>(idx))
                                  .c_str());
        return;
    }
    // An attachment without data is answered with empty base64 and a length of 0, not as an error.
    const std::string b64 = cmd_body_base64(data, data ? static_cast<size_t>(len) : 0);
    if (b64.empty() && data && len > 0) {
        command_send_error(d, "get_mail_attachment: base64_encode failed");
        return;
    }
    ReplyObject r;
    r.str("type", "mail_attachment")
        .num("mail_id", mail_id)
        .num("idx", idx)
        .str("name", text_or_empty(name))
        .num("mime_code", mime)
        .str("mime_name", payload_mail_mime_name(static_cast<uint32_t>(mime)))
        .num("data_len", data ? len : 0)
        .str("data_b64", b64.c_str());
    command_send_response(d, r.text());
}

void cmd_delete_mail(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const int64_t id = positive(d, req, "id", "delete_mail: 'id' (positive int) required");
    if (!id) return;
    const int rc = station_manager_mail_delete(sm, id);
    if (!mail_row_changed(d, "delete_mail", id, rc)) return;
    command_send_success(d, "mail_deleted",
                         cmd_format("Deleted mail id=%lld", static_cast<long long>(id)).c_str());
}

void cmd_mark_read(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const int64_t id = positive(d, req, "id", "mark_read: 'id' (positive int) required");
    if (!id) return;
    const bool read = command_arg_bool(req, "read", true);
    const int rc = station_manager_mail_set_read(sm, id, read);
    if (!mail_row_changed(d, "mark_read", id, rc)) return;
    ReplyObject r;
    r.str("type", "mail_read").num("id", id).flag("read", read);
    command_send_response(d, r.text());
}

void cmd_move_mail(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const int64_t id = command_arg_int(req, "id", 0);
    const std::string *folder = command_arg_string(req, "folder");
    if (id <= 0 || !folder || folder->empty()) {
        command_send_error(d, "move_mail: 'id' (positive int) + 'folder' (non-empty string) required");
        return;
    }
    // The size is checked against kFolderMax: 32 bytes pass, 33 do not.
    if (folder->size() > kFolderMax || folder->find_first_of("\"\\") != std::string::npos) {
        command_send_error(d, "move_mail: folder must be <=32 chars, no quotes/backslashes");
        return;
    }
    // The local store is changed first, so a move that fails or finds no row is not mirrored to
    // the mail server.
    const int rc = station_manager_mail_set_folder(sm, id, folder->c_str());
    if (!mail_row_changed(d, "move_mail", id, rc)) return;
    // The mail server's copy is filed the same way (when a mail server is set up).
    if (d->loop) sendq_mirror_move(d->loop, id, folder->c_str());
    ReplyObject r;
    r.str("type", "mail_moved").num("id", id).str("folder", folder->c_str());
    command_send_response(d, r.text());
}

void cmd_prune_mail(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    // The default of -1 makes a missing cutoff an error, while 0 is accepted as a cutoff of its
    // own.
    const int64_t cutoff = command_arg_int(req, "older_than_ms", -1);
    if (cutoff < 0) {
        command_send_error(d, "prune_mail: 'older_than_ms' (int, ms-since-epoch cutoff) required");
        return;
    }
    const int deleted = station_manager_mail_prune(sm, cutoff);
    // Deleting nothing is a success with a count of 0; only a negative result is an error.
    if (deleted < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return;
    }
    ReplyObject r;
    r.str("type", "mail_pruned").num("deleted", deleted).num("older_than_ms", cutoff);
    command_send_response(d, r.text());
}

// ---- descriptors ----

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

constexpr const char *kToHelp =
    "App-level to[] recipients, independent of dst: callsigns, or '@' addresses the mailserver delivers "
    "(mailing lists, internet e-mail). At most 16 callsigns; at most 8 '@' addresses across to[] and cc[], "
    "each "
    "under 64 bytes";

// The members every mail request takes.
constexpr command_param kDstParam = {
    .name = "dst",
    .type = "string",
    .description = "opener addressee callsign (MAC-level); 0CQCQCQ for broadcast",
    .required = true};
constexpr command_param kToParam = {.name = "to", .type = "array", .description = kToHelp};
constexpr command_param kCcParam = {
    .name = "cc",
    .type = "array",
    .description = "App-level cc[] recipients (callsigns or '@' addresses, same rules as to[])"};
constexpr command_param kSubjectParam = {
    .name = "subject", .type = "string", .description = "Subject line, <=255 bytes UTF-8 (optional)"};
constexpr command_param kBodyParam = {.name = "body",
                                      .type = "string",
                                      .description = "Body text, <=1048575 bytes UTF-8 (may be empty string)",
                                      .required = true};
constexpr command_param kReplyToParam = {.name = "in_reply_to_crc16",
                                         .type = "int",
                                         .description = "Parent message's integrity CRC16 (for threading)"};
constexpr command_param kFromDisplayParam = {
    .name = "from_display",
    .type = "string",
    .description = "Human display name (sender callsign rides at MAC); <=31 bytes"};
constexpr command_param kAuthorParam = {
    .name = "author",
    .type = "string",
    .description =
        "Operator seat identity: WHO at this station composed the mail (multi-seat shared-callsign "
        "stations); <=31 bytes (optional)"};

constexpr command_param kPositionParam = {
    .name = "position",
    .type = "string",
    .description = "Tactical position of the composing operator, e.g. 'OPS CHIEF'; <=31 bytes (optional)"};
constexpr command_param kAttachmentsParam = {
    .name = "attachments",
    .type = "array",
    .description = "Optional [{name: string, mime_code: int OR mime_name: string, data_b64: base64-string}, ...]. "
                   "mime_code (int enum 0..0xFF, see get_mail_mime_codes) wins over mime_name (\"image/jpeg\", "
                   "\"text/plain\", ...). data_b64 may be empty for a 0-length attachment. Up to "
                   "MAIL_MAX_ATTACHMENTS (16) per mail."};

// send_mail's members; estimate_mail takes them all but transport and encrypt, its last two.
const command_param kSendMailParams[] = {
    kDstParam,
    kToParam,
    kCcParam,
    kSubjectParam,
    kBodyParam,
    kReplyToParam,
    kFromDisplayParam,
    kAuthorParam,
    kPositionParam,
    kAttachmentsParam,
    {.name = "client_msg_id",
     .type = "string",
     .description = "Opaque correlator kept on the outbox row of a mail sent by internet (optional)"},
    {.name = "transport",
     .type = "string",
     .description =
         "radio (default): queue for OTA transmission. inet: hand the mail straight to the configured "
         "mailserver over HTTP (needs enabled + registered); dst is ignored, recipients come from to/cc.",
     .default_value = "radio",
     .values = "radio|inet"},
    {.name = "encrypt",
     .type = "string",
     .description = "Only 'clear' (or absent): encrypted sends are not available"},
};
// Cuts the last two of the 13 entries, leaving 11. This depends on their position: a member meant
// for both commands must be placed before transport.
constexpr int kEstimateParamCount = COUNT(kSendMailParams) - 2;

// save_mail_draft: as send_mail, with the rate ceiling; the transport is kept with the draft.
const command_param kDraftParams[] = {
    kDstParam,
    kToParam,
    kCcParam,
    kSubjectParam,
    kBodyParam,
    kReplyToParam,
    kFromDisplayParam,
    kAuthorParam,
    kPositionParam,
    kAttachmentsParam,
    {.name = "cap_rate",
     .type = "int",
     .description = "FecCodeRate ceiling stored on the draft (default 0)",
     .default_value = "0"},
    {.name = "transport",
     .type = "string",
     .description = "radio (default) or inet: the way the draft goes when it is sent; kept with it",
     .default_value = "radio",
     .values = "radio|inet"},
};

// The 500 in the limit's text is kMailListMax, which the handler enforces, so the two have to
// change together.
const command_param kListParams[] = {
    {.name = "limit", .type = "int", .description = "Max rows to return (default 50, at most 500)"},
    {.name = "offset", .type = "int", .description = "Skip this many rows (for pagination)"},
    {.name = "since_ms", .type = "int", .description = "Only rows with received_ms >= this cutoff"},
    {.name = "addressee_filter",
     .type = "string",
     .description =
         "Whose mail: all (default), ours (mail for this station: its mailbox, broadcasts, To/Cc, its "
         "own mail server box) or others (mail carried for others). The filter runs before "
         "limit/offset.",
     .default_value = "all"},
};

const command_param kGetParams[] = {
    {.name = "id", .type = "int", .description = "The mail row id", .required = true},
};

const command_param kAttachmentParams[] = {
    {.name = "mail_id",
     .type = "int",
     .description = "The mail row id (from the mail_received stream event)",
     .required = true},
    {.name = "idx",
     .type = "int",
     .description = "Zero-based attachment index within the mail",
     .required = true},
};

const command_param kDeleteParams[] = {
    {.name = "id", .type = "int", .description = "The mail row id to delete", .required = true},
};

const command_param kMarkReadParams[] = {
    {.name = "id", .type = "int", .description = "The mail row id to update", .required = true},
    {.name = "read",
     .type = "bool",
     .description = "true = mark read (default), false = mark unread",
     .default_value = "true"},
};

// The 32 in the folder's text repeats kFolderMax from the handler.
const command_param kMoveParams[] = {
    {.name = "id", .type = "int", .description = "The mail row id to file", .required = true},
    {.name = "folder",
     .type = "string",
     .description = "Destination folder ('inbox' is home, 'archive' is the client's built-in second folder; "
                    "free-form labels up to 32 chars)",
     .required = true},
};

const command_param kPruneParams[] = {
    {.name = "older_than_ms",
     .type = "int",
     .description = "Delete every mail with received_ms < this cutoff (ms since epoch). Operator picks the "
                    "policy; the daemon never auto-evicts.",
     .required = true},
};

// The descriptors are registered by address, so the table and the parameter arrays have static
// storage and last as long as the program.
const command_descriptor kMailCommands[] = {
    {.name = "send_mail",
     .help = "Queue a structured mail message (subject + recipients + body + reply-to + attachments). "
             "Attachments "
             "are an array of {name, mime_code|mime_name, data_b64} objects.",
     .category = "transmission",
     .handler = cmd_send_mail,
     .params = kSendMailParams,
     .param_count = COUNT(kSendMailParams)},
    {.name = "estimate_mail",
     .help =
         "Test-fit a mail without sending: returns {compressed_bytes, max_bulk_bytes (64,006 ramped cap-5/6 "
         "ceiling), fits, mode, reason, link_known}. Same JSON as send_mail. Use to warn before an over-size "
         "attachment.",
     .category = "transmission",
     .handler = cmd_estimate_mail,
     .params = kSendMailParams,
     .param_count = kEstimateParamCount},
    {.name = "save_mail_draft",
     .help = "Save a mail as a DRAFT (same JSON as send_mail) WITHOUT sending. Preserves "
             "subject/recipients/attachments; promote_draft later re-airs it as KIND_MAIL.",
     .category = "outbox",
     .handler = cmd_save_mail_draft,
     .params = kDraftParams,
     .param_count = COUNT(kDraftParams)},
    {.name = "get_mail_attachment",
     .help =
         "Fetch one attachment of a received mail by (mail_id, idx). Returns {name, mime_code, mime_name, "
         "data_len, data_b64}. Attachments are persisted in the daemon's mail store at RX time; this command "
         "surfaces them on demand so clients don't have to keep big blobs in memory.",
     .category = "transmission",
     .handler = cmd_get_mail_attachment,
     .params = kAttachmentParams,
     .param_count = COUNT(kAttachmentParams)},
    {.name = "list_mail",
     .help = "Enumerate recent mail in newest-first order. Returns lightweight metadata per row {id, "
             "received_ms, "
             "from, addressee, subject, body_len, attachment_count}; use get_mail(id) for the full row, "
             "get_mail_attachment (id, idx) for attachment bytes.",
     .category = "transmission",
     .handler = cmd_list_mail,
     .params = kListParams,
     .param_count = COUNT(kListParams)},
    {.name = "get_mail",
     .help =
         "Fetch one mail row's full metadata, body (base64), and attachment metadata (NO bytes -- those via "
         "get_mail_attachment).",
     .category = "transmission",
     .handler = cmd_get_mail,
     .params = kGetParams,
     .param_count = COUNT(kGetParams)},
    {.name = "delete_mail",
     .help = "Delete one mail row (CASCADE drops its attachments).",
     .category = "transmission",
     .handler = cmd_delete_mail,
     .params = kDeleteParams,
     .param_count = COUNT(kDeleteParams)},
    {.name = "mark_read",
     .help = "Set or clear a mail's read flag. Returns {id, read}. Default read=true.",
     .category = "transmission",
     .handler = cmd_mark_read,
     .params = kMarkReadParams,
     .param_count = COUNT(kMarkReadParams)},
    {.name = "move_mail",
     .help = "File a mail into a folder. Returns {id, folder}.",
     .category = "transmission",
     .handler = cmd_move_mail,
     .params = kMoveParams,
     .param_count = COUNT(kMoveParams)},
    {.name = "prune_mail",
     .help = "Bulk-delete every mail older than the given cutoff. Returns {deleted: N, older_than_ms: ...}. "
             "Operator-driven; no automatic retention policy.",
     .category = "transmission",
     .handler = cmd_prune_mail,
     .params = kPruneParams,
     .param_count = COUNT(kPruneParams)},
};

}  // namespace

int cmd_mail_register(command_registry *r) {
    // Ends up as the result of the last add, which is the one for prune_mail.
    int rc = -1;
    for (const auto &desc : kMailCommands) rc = command_registry_add(r, &desc);
    return rc;
}

// Offers cmd_mail_submit through a function pointer, so mail submitted this way is built and
// queued as send_mail does it. The sender checks are made in cmd_send_mail, before the submit, and
// are not part of this call.
const control_mail_ops CMD_MAIL_OPS = {.submit = cmd_mail_submit};
