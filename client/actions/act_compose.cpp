/*
 * Moves mail between the composer in cs->compose, the station's commands and the mail and outbox
 * models. compose_build_mail_json turns the composer into the JSON that saving, sending and
 * estimating share, and the answers return later to callbacks, most of which get the client state
 * as their user pointer. Because the operator can keep typing meanwhile, save and send store a
 * digest of the composer when they are queued, and their callbacks clear it only if the digest
 * still matches. The claim on a mail being answered must be released before the composer is
 * cleared, which act_compose_discard does in that order.
 */
#include "client/actions/act_compose.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/actions/act_common.h"
#include "client/actions/act_position.h"
#include "client/core/client_cmd.h"
#include "client/core/client_platform.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/actions/mail_domains.h"
#include "client/models/compose_checks.h"
#include "client/models/compose_model.h"
#include "client/models/logbook_offer.h"
#include "client/models/mail_model.h"
#include "client/models/map_objects_model.h"
#include "client/models/messages_model.h"
#include "client/models/model_answers.h"
#include "client/models/nav_model.h"
#include "client/models/outbox_model.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/payloads/payload_mail.h"

namespace {

// Limits the finished JSON text, with its escaping and attachments, not the raw size of the files.
constexpr size_t MAIL_OBJECT_MAX = 3584000;
// Applies to each file separately; the mail as a whole is held by MAIL_OBJECT_MAX.
constexpr long ATTACH_FILE_MAX = 2097152;
constexpr size_t ADDRESS_MAX = 15;
// The destination of a mail with several addressees and, unless it is a draft, of one with none.
const char *const BROADCAST = "0CQCQCQ";

bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }

// The addresses of a line, each cut to 15 characters.
std::vector<std::string> split_addresses(const char *line) {
    // A run of separators counts as one, so "A1AA, B2BB;;C3CC" gives three entries and a blank
    // line gives an empty list. line must not be null.
    std::vector<std::string> out;
    for (const char *p = line; *p;) {
        while (*p && is_sep(*p)) p++;
        const char *start = p;
        while (*p && !is_sep(*p)) p++;
        if (p > start) out.emplace_back(start, std::min<size_t>(size_t(p - start), ADDRESS_MAX));
    }
    return out;
}

// Items pass through dstr_append_json_str because they are typed by the operator and may hold
// quotes or backslashes that would break the JSON.
void append_array(dstr *d, const std::vector<std::string> &items) {
    dstr_append(d, "[");
    for (size_t i = 0; i < items.size(); i++) {
        if (i) dstr_append(d, ",");
        dstr_append_json_str(d, items[i].c_str());
    }
    dstr_append(d, "]");
}

struct mime_row {
    const char *ext;
    const char *mime;
};
const mime_row k_mime[] = {
    {.ext = "txt", .mime = "text/plain"},       {.ext = "jpg", .mime = "image/jpeg"},
    {.ext = "jpeg", .mime = "image/jpeg"},      {.ext = "png", .mime = "image/png"},
    {.ext = "pdf", .mime = "application/pdf"},  {.ext = "json", .mime = "application/json"},
    {.ext = "html", .mime = "text/html"},       {.ext = "htm", .mime = "text/html"},
    {.ext = "wav", .mime = "audio/wav"},        {.ext = "opus", .mime = "audio/opus"},
    {.ext = "mp4", .mime = "video/mp4"},        {.ext = "zvov", .mime = "zevra/overlay"},
};

// The text after the last dot decides, in any letter case: "photo.JPG" gives image/jpeg, while
// "logs.tar.gz" looks up "gz", finds no row and gets the general binary type, as does a name
// without a dot.
const char *mime_of(const char *name) {
    const char *dot = std::strrchr(name, '.');
    if (dot)
        for (const mime_row &r : k_mime)
            if (strcasecmp(dot + 1, r.ext) == 0) return r.mime;
    return "application/octet-stream";
}

// The whole file, when it can be read and is at most 2 MiB.
bool read_small_file(const std::string &path, std::string *out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string data;
    char buf[65536];
    size_t n;
    // Reading stops once the total passes the limit, so a huge file costs no more than one buffer
    // beyond 2 MiB. out is assigned on success only.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.append(buf, n);
        if (data.size() > size_t(ATTACH_FILE_MAX)) break;
    }
    const bool ok = !std::ferror(f) && data.size() <= size_t(ATTACH_FILE_MAX);
    std::fclose(f);
    if (ok) *out = std::move(data);
    return ok;
}

// A file that cannot be read or is too big returns false before anything is written, so the caller
// can skip it without leaving a stray comma. Only the last path component goes into the mail,
// which keeps the local folder names out of it.
bool append_attachment(dstr *d, const std::string &path, bool first) {
    std::string data;
    if (!read_small_file(path, &data)) return false;
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!first) dstr_append(d, ",");
    return dstr_append_attachment(d, name.c_str(), mime_of(name.c_str()), data.data(), data.size());
}

// An address of the line in the outside mail system's domain (any letter case).
bool has_outside_address(const char *line) {
    const size_t n = std::strlen(OUTSIDE_MAIL_DOMAIN);
    // Each "@" of the line is tested, and the character after the domain must end the address, so
    // a longer domain that merely begins the same way does not match. Reading at[1 + n] stays
    // inside the string because the n characters before it have just compared equal.
    for (const char *at = std::strchr(line, '@'); at; at = std::strchr(at + 1, '@'))
        if (strncasecmp(at + 1, OUTSIDE_MAIL_DOMAIN, n) == 0 && (at[1 + n] == '\0' || is_sep(at[1 + n]))) return true;
    return false;
}

// An address of the line that is a station's callsign (no "@"): another station reads the form data
// back field by field.
bool has_station_address(const char *line) {
    for (const char *p = line; *p;) {
        while (*p && is_sep(*p)) p++;
        const char *start = p;
        while (*p && !is_sep(*p)) p++;
        if (p > start && !std::memchr(start, '@', size_t(p - start))) return true;
    }
    return false;
}

void open_compose(client_state *cs) { nav_ask(cs, "messages:compose"); }



// Pending draft save and send: the composer's digest when they were queued.
struct {
    // The draft row the composer was loaded from, or 0; on_draft_saved deletes it when the station
    // stored the save under another id.
    int64_t draft_id = 0;
    bool open_drafts = false;
    uint64_t digest = 0;
} g_save;
// The composer's digest when send_mail was queued, compared again in on_mail_send_resp.
uint64_t g_send_digest = 0;
// The one station the mail in flight goes to (empty for several or everyone): once queued, the
// operator is offered to log the contact.
char g_send_single[16] = {};

void clear_composer(client_state *cs) { compose_model_clear(cs->compose); }

void on_outbox_act_done(const char *answer, const char *err, void *user, const char *done_text);

void on_outbox_delete_done(const char *answer, const char *err, void *user) {
    on_outbox_act_done(answer, err, user, "Removed.");
}
void on_outbox_cancel_done(const char *answer, const char *err, void *user) {
    on_outbox_act_done(answer, err, user, "Stopped; the message is in Drafts.");
}

// The shared end of removing and cancelling: a "note" in the station's answer takes the place of
// the fixed text. The outbox is fetched again after a refusal too, so the list shows the station's
// state either way.
void on_outbox_act_done(const char *answer, const char *err, void *user, const char *done_text) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) {
        toast_refusal_kind(answer, err, cs, nullptr);
    } else {
        const std::string note = answer_text(answer, "note");
        cs_toast(cs, TOAST_SUCCESS, "messages", note.empty() ? done_text : note.c_str());
    }
    act_get_outbox(cs);
}

// For commands whose only argument is a row id; the result is that of act_call, where 0 means
// queued.
int call_id(client_state *cs, const char *name, int64_t id, zevra_client_cb cb) {
    const std::string args = "{\"id\":" + std::to_string(id) + "}";
    return act_call(cs, name, args.c_str(), cb);
}

void on_draft_saved(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err || !answer) {
        const std::string text = std::string("The draft was not saved: ") + (err ? err : "no answer from the station") +
                                 ". Your mail is still in the composer.";
        cs_toast(cs, TOAST_ERROR, "messages:compose", text.c_str());
        return;
    }
    const int64_t id = json_get_int64(answer, "id", 0);
    // The station may store the save as a new row, and then the draft it replaces is deleted. With
    // draft 12 open and 15 in the answer, row 12 goes; a first save has draft_id 0 and deletes
    // nothing, and an equal id means the row was kept.
    if (g_save.draft_id > 0 && g_save.draft_id != id) call_id(cs, "delete_outbox", g_save.draft_id, on_outbox_delete_done);
    // If the operator typed on while the save was under way, the digests differ: the composer
    // keeps the newer text, nothing is announced, and the saved copy only shows up in the
    // refreshed outbox.
    if (cs_compose_digest(cs) == g_save.digest) {
        act_compose_discard(cs);
        if (g_save.open_drafts) nav_ask(cs, "messages:drafts");
        cs_toast(cs, TOAST_SUCCESS, "messages", "Your mail was saved in Drafts.");
    }
    act_get_outbox(cs);
}

// True means queued, not saved: the composer stays filled until on_draft_saved clears it. False
// covers a missing connection, JSON that could not be built and a command that was not queued.
bool queue_draft(client_state *cs, bool open_drafts) {
    if (cs->link_state != ZC_CONNECTED) return false;
    const std::string obj = compose_build_mail_json(cs, true);
    if (obj.empty()) return false;
    // Stored before the call, so that the callback compares against the text that went into obj.
    g_save = {cs->compose->draft_id, open_drafts, cs_compose_digest(cs)};
    return act_call(cs, "save_mail_draft", obj.c_str(), on_draft_saved) == 0;
}

void on_mail_send_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    // A refusal returns before the digest check, so the mail stays in the composer.
    if (err || !answer) {
        toast_refusal_kind(answer, err ? err : "no answer from the station", cs, nullptr);
        return;
    }
    // Sent and unchanged since: the composer closes; changed: it stays as the operator has it.
    if (cs_compose_digest(cs) == g_send_digest) {
        act_compose_discard(cs);
        nav_ask(cs, "messages:waiting");
    }
    cs_toast(cs, TOAST_SUCCESS, "messages", "Mail queued: see Waiting to send.");
    act_get_outbox(cs);
    if (g_send_single[0]) qso_offer_contact(cs, g_send_single);
}

// The body plus the attachments' sizes on disk, without JSON overhead, rounded down to whole KiB:
// 3000 bytes give 2. A file that cannot be opened adds nothing, and the form data file is not
// counted.
int64_t raw_payload_kib(const client_state *cs) {
    int64_t bytes = int64_t(cs->compose->body.size());
    for (const std::string &p : cs->compose->attachments) {
        FILE *f = std::fopen(p.c_str(), "rb");
        if (!f) continue;
        std::fseek(f, 0, SEEK_END);
        bytes += std::ftell(f);
        std::fclose(f);
    }
    return bytes / 1024;
}

// An empty text from cs_body_over_text means the body fits. Otherwise the operator is told here,
// so act_send_mail can stop without a message of its own.
bool body_too_long(client_state *cs) {
    char text[256];
    cs_body_over_text(cs->compose->body.size(), COMPOSE_BODY_MAX, text, sizeof text);
    if (!text[0]) return false;
    cs_toast(cs, TOAST_ERROR, "messages:compose", text);
    return true;
}

bool starts_with_nocase(const char *s, const char *prefix) { return strncasecmp(s, prefix, std::strlen(prefix)) == 0; }

void on_fwd_attach(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    // Attachments arrive after the forward has opened, and by then the composer may hold something
    // else. Both the mode and the source mail must still match, or the late file would end up in
    // another mail.
    if (err || !answer || cs->compose->mode != COMPOSE_FORWARD) return;
    if (json_get_int64(answer, "mail_id", -1) != cs->compose->forward_source) return;
    const std::string b64 = answer_text(answer, "data_b64");
    std::string bytes(b64.size(), '\0');
    // An absent or empty member is staged as a file of no bytes; only a decoding error drops the
    // attachment.
    const int64_t n = b64.empty() ? 0 : base64_decode(b64.data(), b64.size(), bytes.data(), bytes.size());
    if (n < 0) return;
    compose_stage_attachment(cs, "fwd", cs->compose->forward_source, answer_text(answer, "name").c_str(), bytes.data(),
                             size_t(n));
}

// The first words of a chat line as a mail subject.
std::string chat_mail_subject(const std::string &text) {
    // Takes up to 40 bytes and turns line breaks and tabs into spaces, so the subject stays on one
    // line: "Meet at noon", a line break and "bring maps" give "Chat not delivered: Meet at noon
    // bring maps".
    std::string words;
    for (char c : text) {
        if (words.size() >= 40) break;
        words += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    return words.empty() ? "Chat not delivered" : "Chat not delivered: " + words;
}

}  // namespace

// Reduces a name to a single path component of at most keep bytes, since callers join it to a
// folder. "a/b.txt" becomes "a_b.txt", ".profile" becomes "_profile", and a null or empty name,
// "." and ".." become a name that starts with "_".
std::string compose_safe_name(const char *name, size_t keep) {
    std::string s(name ? name : "", 0, keep);
    // The cast matters for UTF-8 names: their bytes can be negative as plain char and would
    // otherwise be taken for control characters.
    for (char &c : s)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    if (s.empty() || s == "." || s == "..") s = "_";
    if (s[0] == '.') s[0] = '_';  // never a hidden file
    return s;
}

namespace {

// "name (n).ext" for the n-th try of a name (n from 2).
std::string numbered_name(const std::string &name, int n) {
    // The number goes before the last extension: "map.png" with n 2 gives "map (2).png", and
    // "notes" gives "notes (2)". A dot in first place does not start an extension.
    const size_t dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name, ext = has_ext ? name.substr(dot) : "";
    return stem + " (" + std::to_string(n) + ")" + ext;
}

}  // namespace

// Returns the path written, or "" on failure. The plain name is tried first and then numbers 2 to
// 999, so an existing file is not overwritten; only a taken name moves on to the next number, and
// any other error ends the search.
std::string act_save_attachment_file(const char *name, const void *bytes, size_t len) {
    const std::string dir = client_data_subdir("attachments");
    // Also narrows a folder that already existed, which the mode given to open does not do, as
    // that covers the new file only.
    chmod(dir.c_str(), 0700);
    const std::string safe = compose_safe_name(name, 63);
    for (int n = 1; n < 1000; n++) {
        const std::string path = dir + "/" + (n == 1 ? safe : numbered_name(safe, n));
        // O_EXCL makes finding a free name and creating the file one step: a taken name, even a
        // symbolic link, fails with EEXIST. A separate test before the open would leave a gap in
        // which another process could create the same file.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            std::fprintf(stderr, "[mail] could not create %s: %s\n", path.c_str(), std::strerror(errno));
            return "";
        }
        size_t done = 0;
        const char *p = static_cast<const char *>(bytes);
        // write may take only part of the data or be interrupted by a signal, so it goes on from
        // done. Any other error ends the loop with done below len, which the check after it treats
        // as failure.
        while (done < len) {
            const ssize_t w = write(fd, p + done, len - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += size_t(w);
        }
        const bool ok = done == len && fsync(fd) == 0;
        // close comes first in the condition so that the descriptor is closed even when writing or
        // fsync failed. A partial file is removed, since under its normal name it would look
        // complete.
        if (close(fd) != 0 || !ok) {
            std::fprintf(stderr, "[mail] could not write %s: %s\n", path.c_str(), std::strerror(errno));
            unlink(path.c_str());
            return "";
        }
        return path;
    }
    std::fprintf(stderr, "[mail] no free name for the attachment %s in %s\n", safe.c_str(), dir.c_str());
    return "";
}

void act_save_attachment(client_state *cs, const char *name, const void *bytes, size_t len) {
    const std::string path = act_save_attachment_file(name, bytes, len);
    if (path.empty()) {
        cs_toast(cs, TOAST_ERROR, "messages", "Could not write attachment");
        return;
    }
    char text[600];
    std::snprintf(text, sizeof text, "Saved %s", path.c_str());
    cs_toast(cs, TOAST_SUCCESS, "messages", text);
}

// Reads the attachment files from disk at each call, so their content is that of the moment of
// sending, saving or estimating. draft only changes what a mail without any addressee gets: an
// empty destination instead of the broadcast address. An empty result means the JSON could not be
// built, and callers must test for it.
std::string compose_build_mail_json(client_state *cs, bool draft) {
    const cs_composer &c = *cs->compose;
    const std::vector<std::string> to = split_addresses(c.to), cc = split_addresses(c.cc);
    const char *nobody = draft ? "" : BROADCAST;
    // A single address becomes the destination; several share the broadcast address while "to"
    // carries the real list. "A1AA" gives dst "A1AA", and "A1AA, B2BB" gives dst "0CQCQCQ" with
    // both names in "to". With an empty To line the composer's destination is used, if it has one.
    std::string dst = to.size() == 1     ? to[0]
                      : !to.empty()      ? BROADCAST
                      : c.destination[0] ? c.destination
                                         : nobody;
    dstr d;
    dstr_append(&d, "{\"dst\":");
    dstr_append_json_str(&d, dst.c_str());
    dstr_append(&d, ",\"to\":");
    // Without a typed To line the list repeats the destination, so it is empty only for a draft
    // that names nobody.
    append_array(&d, !to.empty()   ? to
                     : dst.empty() ? std::vector<std::string>{}
                                   : std::vector<std::string>{dst});
    dstr_append(&d, ",\"cc\":");
    append_array(&d, cc);
    dstr_append(&d, ",\"subject\":");
    dstr_append_json_str(&d, c.subject);
    if (c.display_name[0]) {
        dstr_append(&d, ",\"from_display\":");
        dstr_append_json_str(&d, c.display_name);
    }
    // The name "zevra-frontend" is treated like no name at all, and the author member is then left
    // out.
    if (cs->client_name[0] && std::strcmp(cs->client_name, "zevra-frontend") != 0) {
        dstr_append(&d, ",\"author\":");
        dstr_append_json_str(&d, cs->client_name);
    }
    if (cs->tactical_position[0]) {
        dstr_append(&d, ",\"position\":");
        dstr_append_json_str(&d, cs->tactical_position);
    }
    // Zero stands for a mail that answers nothing, so the member is present only in replies.
    if (c.reply_crc > 0) dstr_append(&d, (",\"in_reply_to_crc16\":" + std::to_string(c.reply_crc)).c_str());
    dstr_append(&d, ",\"body\":");
    dstr_append_json_str(&d, c.body.c_str());
    if (c.transport == 1) dstr_append(&d, ",\"transport\":\"inet\"");
    // The form data goes to stations and to the outside mail system, never to other mail domains.
    const bool form = !c.form_data_file.empty() && (has_outside_address(c.to) || has_outside_address(c.cc) ||
                                                    has_station_address(c.to) || has_station_address(c.cc));
    if (!c.attachments.empty() || form) {
        dstr_append(&d, ",\"attachments\":[");
        // Stays true until a file has really gone in, so skipping an unreadable one at the head of
        // the list does not put a comma first in the array.
        bool first = true;
        for (const std::string &p : c.attachments)
            if (append_attachment(&d, p, first)) first = false;
        if (form) append_attachment(&d, c.form_data_file, first);
        dstr_append(&d, "]");
    }
    dstr_append(&d, "}");
    return d.failed ? std::string() : d.s;
}

uint64_t cs_compose_digest(const client_state *cs) { return compose_model_digest(cs->compose); }

// A display name, a destination or a form data file alone does not count as content.
bool cs_compose_has_content(const client_state *cs) {
    const cs_composer &c = *cs->compose;
    return c.to[0] || c.cc[0] || c.subject[0] || !c.body.empty() || !c.attachments.empty();
}

void act_save_draft(client_state *cs) {
    if (!queue_draft(cs, true))
        cs_toast(cs, TOAST_ERROR, "messages:compose", "Not connected to the station: the draft was not saved.");
}

// Differs from act_save_draft in not moving on to Drafts and in leaving the message on failure to
// the caller.
bool act_save_draft_and_clear(client_state *cs) { return queue_draft(cs, false); }

// Returns 1 once the mail was handed to act_call and 0 when it was stopped before that. An object
// over the limit sets too_large and raw_kib for the caller to report.
int act_send_mail(client_state *cs) {
    if (body_too_long(cs)) return 0;
    const std::string obj = compose_build_mail_json(cs);
    if (obj.empty()) return 0;
    if (obj.size() > MAIL_OBJECT_MAX) {
        cs->compose->too_large = true;
        cs->compose->raw_kib = raw_payload_kib(cs);
        return 0;
    }
    // The digest and the single addressee are stored before the call because on_mail_send_resp
    // reads both when the answer comes.
    g_send_digest = cs_compose_digest(cs);
    const std::vector<std::string> to = split_addresses(cs->compose->to), cc = split_addresses(cs->compose->cc);
    text_copy(g_send_single, sizeof g_send_single, to.size() == 1 && cc.empty() ? to[0].c_str() : "");
    act_call(cs, "send_mail", obj.c_str(), on_mail_send_resp);
    act_compose_release_claim(cs);
    if (cs->compose->draft_id > 0) {
        call_id(cs, "delete_outbox", cs->compose->draft_id, on_outbox_delete_done);
        // Zero keeps a later save or send from asking to delete the same row again.
        cs->compose->draft_id = 0;
    }
    act_get_outbox(cs);
    return 1;
}

void act_estimate_mail(client_state *cs) {
    cs_composer &c = *cs->compose;
    // An over-long body is not sent for an estimate; clearing the flag keeps figures for an
    // earlier text from being shown as current.
    if (c.body.size() > COMPOSE_BODY_MAX) {
        c.estimate_valid = false;
        return;
    }
    const std::string obj = compose_build_mail_json(cs);
    if (obj.empty()) return;
    if (obj.size() <= MAIL_OBJECT_MAX) {
        // Set before the call and taken back if it could not be queued; control then falls through
        // to the raw size below.
        c.estimate_pending = true;
        c.too_large = false;
        if (act_call_model(cs, "estimate_mail", obj.c_str(), "cs_compose_on_estimate") == 0) return;
        c.estimate_pending = false;
    }
    // Too large, or it could not be asked: the composer shows the raw size.
    c.too_large = true;
    c.raw_kib = raw_payload_kib(cs);
    c.estimate_valid = false;
}

void act_compose_release_claim(client_state *cs) {
    if (cs->compose->claimed_id > 0) act_claim_compose(cs, cs->compose->claimed_id, false);
    // With the id at zero, a second release sends nothing, so the paths that send and then discard
    // do not withdraw the claim twice.
    cs->compose->claimed_id = 0;
}

// Tells the station that this client has started or stopped answering the mail. An id below 1
// names no mail and returns -1 without a command.
int act_claim_compose(client_state *cs, int64_t mail_id, bool active) {
    if (mail_id < 1) return -1;
    const std::string args =
        "{\"mail_id\":" + std::to_string(mail_id) + ",\"active\":" + (active ? "true" : "false") + "}";
    return act_call(cs, "claim_compose", args.c_str(), log_error_handler);
}

// The release comes first because it needs claimed_id, which is part of the composer being
// cleared.
void act_compose_discard(client_state *cs) {
    act_compose_release_claim(cs);
    clear_composer(cs);
}

// Drops the composer's content without saving it; act_compose_start_new is the way in that saves
// unsaved mail first.
void act_compose_new(client_state *cs) {
    act_compose_discard(cs);
    open_compose(cs);
}

void act_compose_to(client_state *cs, const char *callsign) {
    act_compose_new(cs);
    text_copy(cs->compose->to, sizeof cs->compose->to, callsign);
}

// Returns 1 when prefix and text fit whole and 0 when the text was cut. what names the text in the
// notice, for example "The draft".
int act_compose_set_body(client_state *cs, const char *prefix, const char *text, const char *what) {
    // The string is made at full editor capacity for cs_fit_text to write into and is then
    // shortened to the bytes it copied.
    std::string body(CS_EDITOR_CAPACITY, '\0');
    fit_result r;
    cs_fit_text(&r, body.data(), body.size(), prefix, text);
    body.resize(r.copied);
    cs->compose->body = std::move(body);
    char notice[320];
    // The old notice is dropped before the new text is judged, so a body that fits does not keep
    // an earlier warning. fit_len is -1 without a notice, since 0 could be a real body length.
    cs->compose->fit_notice[0] = '\0';
    cs->compose->fit_len = -1;
    if (!cs_fit_notice(&r, what, notice, sizeof notice)) return 1;
    cs_toast(cs, TOAST_ERROR, "messages:compose", notice);
    // The notice also stays under "Body:" until the body is edited.
    text_copy(cs->compose->fit_notice, sizeof cs->compose->fit_notice, notice);
    cs->compose->fit_len = int64_t(cs->compose->body.size());
    return 0;
}

// The discard must come before any field is set, because it releases the claim on the mail
// answered before and empties the composer. The new claim follows once the fields are filled.
void act_compose_reply(client_state *cs, const compose_mail &m, bool reply_all) {
    act_compose_discard(cs);
    cs_composer &c = *cs->compose;
    c.mode = reply_all ? COMPOSE_REPLY_ALL : COMPOSE_REPLY;
    // Mail from the e-mail side has "EMAIL" as its sender and the real address in sender_addr. The
    // reply goes to that address only if it contains an "@"; otherwise the sender name is used.
    const bool by_email = m.sender == "EMAIL" && m.sender_addr.find('@') != std::string::npos;
    text_copy(c.to, sizeof c.to, by_email ? m.sender_addr.c_str() : m.sender.c_str());
    if (reply_all) {
        std::string line;
        // Appends whole addresses while the line stays within 127 characters, so none is cut in
        // the middle. This station's own callsign is left out, and so is the sender where he
        // appears in the old To list, since he is already in the new To.
        auto add = [&](const std::vector<std::string> &list, bool skip_sender) {
            for (const std::string &a : list) {
                if (strcasecmp(a.c_str(), cs->station_callsign) == 0) continue;
                if (skip_sender && strcasecmp(a.c_str(), m.sender.c_str()) == 0) continue;
                const std::string next = line.empty() ? a : line + ", " + a;
                if (next.size() > 127) return;
                line = next;
            }
        };
        // The old To and Cc lines both go into the new Cc. At station B2BB, a mail from A1AA to
        // "B2BB, C3CC" is answered to A1AA with C3CC in Cc.
        add(split_addresses(m.to.c_str()), true);
        add(split_addresses(m.cc.c_str()), false);
        text_copy(c.cc, sizeof c.cc, line.c_str());
        c.show_cc = !line.empty();
    }
    // A subject that already begins with "re:" in any letter case is taken as it is, so a long
    // exchange does not collect one prefix per answer.
    if (starts_with_nocase(m.subject.c_str(), "re:"))
        text_copy(c.subject, sizeof c.subject, m.subject.c_str());
    else
        std::snprintf(c.subject, sizeof c.subject, "Re: %s", m.subject.c_str());
    // Goes out as in_reply_to_crc16 and so ties the reply to the mail it answers.
    c.reply_crc = m.crc16;
    // Kept so that sending or discarding the reply can withdraw the claim.
    c.claimed_id = m.id;
    if (m.id > 0) act_claim_compose(cs, m.id, true);
    open_compose(cs);
}

void act_compose_forward(client_state *cs, const compose_mail &m) {
    act_compose_discard(cs);
    cs_composer &c = *cs->compose;
    c.mode = COMPOSE_FORWARD;
    if (m.subject.empty() || starts_with_nocase(m.subject.c_str(), "fwd"))
        text_copy(c.subject, sizeof c.subject, m.subject.c_str());
    else
        std::snprintf(c.subject, sizeof c.subject, "Fwd: %s", m.subject.c_str());
    const std::string head = "\n\n--- Forwarded mail from " + m.sender + " ---\n";
    // The heading is passed as the prefix, ahead of the mail's text; its two leading line breaks
    // leave room above for the operator's own words.
    act_compose_set_body(cs, head.c_str(), m.text.c_str(), "The forwarded mail");
    // Must be set before the attachments are asked for, because on_fwd_attach compares it,
    // together with the mode, to decide whether a file still belongs here.
    c.forward_source = m.id;
    for (int i = 0; i < m.attachment_count; i++) act_get_mail_attachment(cs, m.id, i, on_fwd_attach);
    open_compose(cs);
}

int act_get_mail_attachment(client_state *cs, int64_t mail_id, int idx,
                            void (*cb)(const char *, const char *, void *)) {
    char args[96];
    std::snprintf(args, sizeof args, "{\"mail_id\":%" PRId64 ",\"idx\":%d}", mail_id, idx);
    return act_call(cs, "get_mail_attachment", args, cb);
}

bool act_attachment_bytes(const char *answer, std::string *out) {
    char *b64 = json_get_string(answer, "data_b64");
    if (!b64) return false;
    const size_t n = std::strlen(b64);
    // Four Base64 characters give three bytes, and the 4 extra bytes cover the rounding down: 8
    // characters get room for 10 bytes and need at most 6.
    out->assign(n * 3 / 4 + 4, '\0');
    const int64_t got = base64_decode(b64, n, out->data(), out->size());
    std::free(b64);
    // Empty data counts as failure too. out then still holds the padding, so callers may use it
    // only after true.
    if (got <= 0) return false;
    out->resize(size_t(got));
    return true;
}

// Writes the bytes to "<folder>-<id>" under the data directory and adds the path to the composer,
// which holds attachments as files and not as bytes. False means the list is full or the file
// could not be written whole, and the list is then unchanged.
bool compose_stage_attachment(client_state *cs, const char *folder, int64_t id, const char *name, const void *bytes,
                              size_t len) {
    if (cs->compose->attachments.size() >= COMPOSE_ATTACH_MAX) return false;
    const std::string dir = std::string(client_data_dir()) + "/" + folder + "-" + std::to_string(id);
    if (client_make_dirs(dir.c_str()) != 0) return false;
    const std::string path = dir + "/" + compose_safe_name(name, 63);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const size_t wrote = len ? std::fwrite(bytes, 1, len, f) : 0;
    // fclose is evaluated first so that the file is closed after a short write as well; it can
    // itself fail when the last buffered bytes are flushed.
    const bool ok = std::fclose(f) == 0 && wrote == len;
    if (!ok) {
        unlink(path.c_str());
        return false;
    }
    cs->compose->attachments.push_back(path);
    return true;
}

void act_compose_share_text(client_state *cs, const std::string &text, const char *file_name) {
    if (text.empty()) {
        cs_toast(cs, TOAST_ERROR, "messages:compose", "There is no text to put in a mail.");
        return;
    }
    act_compose_discard(cs);
    open_compose(cs);
    cs_composer &c = *cs->compose;
    // Shorter text becomes the body; from this size on it is written to a file and attached, with
    // a one-line body that names the file.
    if (text.size() < COMPOSE_SHARE_ATTACH_FROM) {
        act_compose_set_body(cs, "", text.c_str(), "The text");
        text_copy(c.subject, sizeof c.subject, chat_mail_subject(text).c_str());
        return;
    }
    // 59 characters leave room for ".txt" within the 63 that other attachment names are cut to.
    std::string name = compose_safe_name(file_name && file_name[0] ? file_name : "text.txt", 59);
    // The length is tested first because size() - 4 would wrap around for a shorter name.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) name += ".txt";
    const std::string path = std::string(client_data_subdir("shared_text")) + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        if (f) unlink(path.c_str());
        // When the file cannot be written the text still goes into the body, cut to what fits, so
        // the operator does not face an empty mail.
        act_compose_set_body(cs, "", text.c_str(), "The text");
        cs_toast(cs, TOAST_ERROR, "messages:compose", "Could not prepare the text as an attachment.");
        return;
    }
    c.attachments = {path};
    text_copy(c.subject, sizeof c.subject, name.c_str());
    c.body = "The text is attached as " + name + ": it is longer than a mail body holds.";
    cs_toast(cs, TOAST_SUCCESS, "messages:compose", "Too long for the mail body: attached as a file.");
}

int act_get_outbox(client_state *cs) {
    // Cleared when asking and not when the answer comes, so a mark set while the request is under
    // way is not wiped here.
    cs->outbox->stale = false;
    return act_call_model(cs, "get_outbox", nullptr, "cs_outbox_on_get_outbox_resp");
}

namespace {
// A refusal is told, not only logged: a draft that did not go stays in Drafts and says why.
void then_outbox(const char *answer, const char *err, void *user) {
    if (err) toast_refusal_kind(answer, err, static_cast<client_state *>(user), nullptr);
    // Fetched after a refusal as well, so the list follows the station in both cases.
    act_get_outbox(static_cast<client_state *>(user));
}
}  // namespace

int act_promote_draft(client_state *cs, int64_t id) { return call_id(cs, "promote_draft", id, then_outbox); }

// Returns true when the draft was opened in the composer instead of being sent.
bool act_send_draft(client_state *cs, int64_t id) {
    // Only a mail draft without a destination is held back. A draft of another kind, or an id that
    // is not among the held rows, goes to the station, whose refusal then_outbox would show.
    for (const cs_outbox_row &r : cs->outbox->rows)
        if (r.id == id && !r.dst[0] && strcasecmp(r.kind, "MAIL") == 0) {
            act_edit_draft(cs, id);
            cs_toast(cs, TOAST_INFO, "messages:compose",
                     "This draft names nobody to send it to: fill in To, then press Send.");
            return true;
        }
    act_promote_draft(cs, id);
    return false;
}
int act_demote_to_draft(client_state *cs, int64_t id) { return call_id(cs, "demote_to_draft", id, then_outbox); }
int act_delete_outbox(client_state *cs, int64_t id) { return call_id(cs, "delete_outbox", id, on_outbox_delete_done); }
int act_cancel_transmission_id(client_state *cs, int64_t id) {
    return call_id(cs, "cancel_transmission", id, on_outbox_cancel_done);
}
int act_get_compose_claims(client_state *cs) {
    return act_call_model(cs, "get_compose_claims", nullptr, "cs_seats_on_claims_resp");
}

int act_list_mail(client_state *cs) {
    mail_model_ask_list(cs);
    return act_call_model(cs, "list_mail", "{\"limit\":128,\"addressee_filter\":\"others\"}", "cs_mail_on_carried_resp");
}

int act_get_mail(client_state *cs, int64_t id) {
    return act_call_model(cs, "get_mail", ("{\"id\":" + std::to_string(id) + "}").c_str(), "cs_mail_on_get_resp");
}

namespace {

// The station marked a mail read or unread: the held row follows at once, so the Inbox count, the
// taskbar badge and the status line drop with it.
void on_mark_read(const char *answer, const char *err, void *user) {
    if (err || !answer) return log_error_handler(answer, err, user);
    // Both the id and the new state are taken from the answer; an answer without "read" counts as
    // read.
    mail_model_set_read(static_cast<client_state *>(user), json_get_int64(answer, "id", 0),
                        json_get_bool(answer, "read", 1) == 1);
}

// A deletion or a move names its mail only in the command: it rides with the answer.
struct mail_change {
    client_state *cs;
    int64_t id;
    char folder[40];  // "" for a deletion
};

// The model changes only after the station has agreed, so a refused deletion or move leaves the
// row where it was. This callback owns c and frees it.
void on_mail_changed(const char *answer, const char *err, void *user) {
    mail_change *c = static_cast<mail_change *>(user);
    if (err || !answer)
        log_error_handler(answer, err, c->cs);
    else if (c->folder[0])
        mail_model_set_folder(c->cs, c->id, c->folder);
    else
        mail_model_remove(c->cs, c->id);
    delete c;
}

// The mail_change takes the place of the client state as user pointer, so the command goes
// straight to zevra_client_call. A non-zero result leaves the record with this function, which
// frees it.
int call_mail_change(client_state *cs, const char *command, const std::string &args, int64_t id, const char *folder) {
    mail_change *c = new (std::nothrow) mail_change{cs, id, {}};
    if (!c) return -1;
    text_copy(c->folder, sizeof c->folder, folder ? folder : "");
    const int rc = zevra_client_call(cs->link, command, args.c_str(), on_mail_changed, c);
    if (rc != 0) delete c;
    return rc;
}

}  // namespace

int act_mark_read(client_state *cs, int64_t id, bool read) {
    const std::string args = "{\"id\":" + std::to_string(id) + ",\"read\":" + (read ? "true" : "false") + "}";
    return act_call(cs, "mark_read", args.c_str(), on_mark_read);
}

int act_delete_mail(client_state *cs, int64_t id) {
    return call_mail_change(cs, "delete_mail", "{\"id\":" + std::to_string(id) + "}", id, nullptr);
}

int act_move_mail(client_state *cs, int64_t id, const char *folder) {
    // An empty folder must not get further: in mail_change it stands for a deletion, and
    // on_mail_changed would remove the row.
    if (!folder || !folder[0]) return -1;
    const std::string args = "{\"id\":" + std::to_string(id) + ",\"folder\":\"" + jesc_text(folder, 64) + "\"}";
    return call_mail_change(cs, "move_mail", args, id, folder);
}

namespace {
void on_prune_mail_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err || !answer) {
        cs_toast(cs, TOAST_ERROR, "messages", err ? err : "no answer from the station");
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Pruned %d old mail", json_get_int(answer, "deleted", 0));
    cs_toast(cs, TOAST_SUCCESS, "messages", text);
    // The answer gives only the number deleted, not which mails, so the list is fetched again.
    act_list_mail(cs);
}
}  // namespace

int act_prune_mail(client_state *cs, int days) {
    // The days are widened before multiplying: 30 days are 2592000000 ms, more than a 32-bit int
    // holds.
    const int64_t older = platform_wall_ms() - int64_t(days) * 86400000;
    return act_call(cs, "prune_mail", ("{\"older_than_ms\":" + std::to_string(older) + "}").c_str(), on_prune_mail_resp);
}

namespace {

// An absent, an empty and an undecodable member all give "", so callers cannot tell them apart.
std::string decoded_b64(const char *answer, const char *key) {
    const std::string b64 = answer_text(answer, key);
    std::string bytes(b64.size(), '\0');
    const int64_t n = b64.empty() ? 0 : base64_decode(b64.data(), b64.size(), bytes.data(), bytes.size());
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
}

void copy_member(char *dst, size_t cap, const char *answer, const char *key) {
    text_copy(dst, cap, answer_text(answer, key).c_str());
}

// The attachments of a draft's on-air mail payload, staged for the composer.
void stage_draft_attachments(client_state *cs, const char *answer, int64_t draft_id) {
    const std::string payload = decoded_b64(answer, "body_b64");
    payload_mail_record m;
    if (payload.empty() ||
        payload_mail_decode(reinterpret_cast<const uint8_t *>(payload.data()), payload.size(), &m) != 0)
        return;
    for (int i = 0; i < m.attachment_count; i++) {
        const payload_mail_attachment &a = m.attachments[i];
        // The name is copied by its stated length, at most 63 bytes, and so does not depend on a
        // terminating zero.
        const std::string name(a.name, std::min<size_t>(a.name_len, 63));
        compose_stage_attachment(cs, "draft", draft_id, name.c_str(), a.data, a.data_len);
    }
}

// An outbox item into the composer: a mail with its lines, attachments and the way it goes, or a
// chat or data item whose text becomes the body. The row comes as the answer's "item".
void load_outbox_item(client_state *cs, const char *item_answer) {
    const std::string item = model_object_text(item_answer, "item");
    // From here on answer points into item and not at the whole response, so item must live until
    // the function ends.
    const char *answer = item.c_str();
    clear_composer(cs);
    cs_composer &c = *cs->compose;
    c.mode = COMPOSE_DRAFT;
    // With this id set, the next save replaces the row and a send removes it.
    c.draft_id = json_get_int64(answer, "id", 0);
    if (strcasecmp(answer_text(answer, "kind_name").c_str(), "mail") == 0) {
        copy_member(c.to, sizeof c.to, answer, "to");
        copy_member(c.cc, sizeof c.cc, answer, "cc");
        copy_member(c.subject, sizeof c.subject, answer, "subject");
        copy_member(c.display_name, sizeof c.display_name, answer, "from_display");
        act_compose_set_body(cs, "", answer_text(answer, "mail_body").c_str(), "The draft");
        c.reply_crc = json_get_int(answer, "in_reply_to_crc16", 0);
        c.show_cc = c.cc[0] != '\0';
        // Must follow clear_composer, since staging adds to the composer's attachment list. The
        // draft's id names the folder, so row 12 uses "draft-12".
        if (json_get_int(answer, "attachment_count", 0) > 0) stage_draft_attachments(cs, answer, c.draft_id);
        compose_model_set_via(
            &c, answer_text(answer, "transport") == "inet" ? COMPOSE_VIA_INTERNET : COMPOSE_VIA_RADIO);
    } else {
        copy_member(c.destination, sizeof c.destination, answer, "dst");
        // A broadcast destination is kept out of the To line and stays in destination, which
        // compose_build_mail_json uses when To is empty.
        if (std::strcmp(c.destination, BROADCAST) != 0) text_copy(c.to, sizeof c.to, c.destination);
        act_compose_set_body(cs, "", decoded_b64(answer, "body_b64").c_str(), "The draft");
    }
    open_compose(cs);
}

void on_draft_loaded(const char *answer, const char *err, void *user) {
    if (err || !answer) return;
    load_outbox_item(static_cast<client_state *>(user), answer);
}

void on_copy_loaded(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err || !answer) {
        const std::string text =
            std::string("Could not open the message: ") + (err ? err : "no answer from the station");
        cs_toast(cs, TOAST_ERROR, "messages", text.c_str());
        return;
    }
    load_outbox_item(cs, answer);
    // load_outbox_item has tied the composer to the row; undoing that makes this a separate mail,
    // so saving or sending it leaves the original in the outbox.
    cs->compose->mode = COMPOSE_NEW;
    cs->compose->draft_id = 0;
}

// To is filled after the discard, which would otherwise empty it. The subject is made from the
// same text as the body, already cut to 511 bytes.
void compose_chat(client_state *cs, const char *addressee, const std::string &text) {
    act_compose_discard(cs);
    text_copy(cs->compose->to, sizeof cs->compose->to, addressee);
    open_compose(cs);
    const std::string body = text.substr(0, 511);
    act_compose_set_body(cs, "", body.c_str(), "The message");
    text_copy(cs->compose->subject, sizeof cs->compose->subject, chat_mail_subject(body).c_str());
}

void on_chat_row_loaded(const char *answer, const char *err, void *user) {
    if (err || !answer) return;
    const std::string item = model_object_text(answer, "item");
    compose_chat(static_cast<client_state *>(user), answer_text(item.c_str(), "dst").c_str(),
                 decoded_b64(item.c_str(), "body_b64"));
}

void on_outbox_viewed(const char *answer, const char *err, void *user) {
    // err is passed on along with the answer, so the open view learns of a failure too.
    outbox_model_apply_view(static_cast<client_state *>(user)->outbox, answer, err, COMPOSE_BODY_MAX + 1);
}

// Empty input skips the encoder, and a failed encoding also gives "".
std::string b64_of(const std::string &bytes) {
    std::string b64(base64_encoded_size(bytes.size()), '\0');
    const int64_t len = bytes.empty() ? 0 : base64_encode(bytes.data(), bytes.size(), b64.data(), b64.size());
    b64.resize(len > 0 ? size_t(len) : 0);
    return b64;
}

// The share-by-mail hook takes only the text: the client state it fills is kept here.
client_state *g_share_state = nullptr;

}  // namespace

void act_edit_draft(client_state *cs, int64_t outbox_id) {
    // The claim is released here because load_outbox_item clears the composer later without doing
    // so.
    act_compose_release_claim(cs);
    call_id(cs, "get_outbox_item", outbox_id, on_draft_loaded);
}

void act_compose_copy_of(client_state *cs, int64_t outbox_id) {
    act_compose_release_claim(cs);
    call_id(cs, "get_outbox_item", outbox_id, on_copy_loaded);
}

// The composer is not touched until the row arrives, and the row itself stays in the outbox.
void act_chat_row_as_mail(client_state *cs, int64_t outbox_id) {
    call_id(cs, "get_outbox_item", outbox_id, on_chat_row_loaded);
}

void act_compose_chat_as_mail(client_state *cs, const char *addressee, const char *text) {
    compose_chat(cs, addressee ? addressee : "", text ? text : "");
}

void act_share_hook(const char *text) {
    // Until act_install_share_hook has stored a client state, shared text is ignored.
    if (g_share_state) act_compose_share_text(g_share_state, text ? text : "", "shared_text.txt");
}

void act_install_share_hook(client_state *cs) { g_share_state = cs; }

int act_get_outbox_item(client_state *cs, int64_t id) {
    return call_id(cs, "get_outbox_item", id, log_error_handler);
}

int act_view_outbox_item(client_state *cs, int64_t id) {
    // The view is opened before the request, so the answer finds it waiting for this id.
    outbox_model_open_view(cs->outbox, id);
    return call_id(cs, "get_outbox_item", id, on_outbox_viewed);
}

int act_edit_outbox(client_state *cs, int64_t id, const char *destination, const char *body) {
    std::string args = "{\"id\":" + std::to_string(id);
    const bool has_dst = destination && destination[0];
    if (has_dst) args += ",\"dst\":\"" + jesc_text(destination, 64) + "\"";
    // With a destination and no text, the body is left out of the command; without a destination
    // it is sent even when empty. So "A1AA" with "" sends only dst, and a null destination with ""
    // sends an empty body_b64.
    if (!has_dst || (body && body[0])) args += ",\"body_b64\":\"" + b64_of(body ? body : "") + "\"";
    args += "}";
    return act_call(cs, "edit_outbox", args.c_str(), then_outbox);
}

int act_send(client_state *cs) {
    const std::string args = "{\"dst\":\"" + jesc_text(cs->compose->destination, 64) + "\",\"data\":\"" +
                             b64_of(cs->compose->body) + "\"}";
    return act_call(cs, "send_data", args.c_str(), toast_error_handler);
}

// Works only while an area is armed in the composer. -1 also covers an empty body, JSON that could
// not be built and an object over the limit; none of these reaches the station.
int act_send_geo_broadcast(client_state *cs) {
    cs_composer &c = *cs->compose;
    if (!c.area_armed) return -1;
    if (c.body.empty()) {
        log_error_handler(nullptr, "nothing to broadcast (empty message)", cs);
        return -1;
    }
    // A radius that is not positive becomes 50, and others are rounded to whole kilometres, so
    // 12.6 goes out as 13.
    const long radius = c.area_radius_km > 0 ? std::lround(c.area_radius_km) : 50;
    char pos[96];
    // pos also carries the brace that closes the whole object, so it has to be appended last.
    std::snprintf(pos, sizeof pos, ",\"lat\":%.6f,\"lon\":%.6f,\"radius_km\":%ld}", c.area_lat, c.area_lon,
                  radius);
    dstr d;
    dstr_append(&d, "{\"address_type\":\"latlon\",\"data\":");
    dstr_append_json_str(&d, c.body.c_str());
    dstr_append(&d, pos);
    if (d.failed) return -1;
    if (d.s.size() > MAIL_OBJECT_MAX) {
        log_error_handler(nullptr, "message too large for one area broadcast", cs);
        return -1;
    }
    const int rc = act_call(cs, "send_geo_broadcast", d.s.c_str(), toast_error_handler);
    // The area is disarmed only after the broadcast was queued. A failed press can be repeated
    // with the same area, and after a successful one the next mail is an ordinary mail again.
    if (rc == 0) {
        c.area_armed = false;
        c.area_radius_km = 0;
    }
    return rc;
}

// ---- the composer pane's presses ----------------------------------------------------------------

namespace {

void pane_toast(client_state *cs, int level, const char *text) { cs_toast(cs, level, "messages:compose", text); }

void too_large_toast(client_state *cs) {
    char text[160];
    std::snprintf(text, sizeof text, "Attachment too large (%lld KB) to send in one mail. Trim or drop it.",
                  (long long)cs->compose->raw_kib);
    pane_toast(cs, TOAST_ERROR, text);
}

// Joined with ", ", which split_addresses takes apart again when a reply to all is built. The
// count is capped at CS_MAIL_NAMES, whatever n says.
std::string joined(const char (*list)[16], int n) {
    std::string s;
    for (int i = 0; i < n && i < CS_MAIL_NAMES; i++) {
        if (i) s += ", ";
        s += list[i];
    }
    return s;
}

// The open mail as the reply and forward actions read it.
compose_mail open_mail(const cs_mail_open &o) {
    compose_mail m;
    m.id = o.id;
    m.sender = o.from;
    // For mail whose sender is "EMAIL" this is where act_compose_reply looks for the address to
    // answer.
    m.sender_addr = o.from_display;
    m.subject = o.subject;
    m.to = joined(o.to, o.to_count);
    m.cc = joined(o.cc, o.cc_count);
    m.text = o.body;
    m.crc16 = o.crc16;
    m.attachment_count = o.attachment_count;
    return m;
}

}  // namespace

// True means the composer held unsaved mail, whether or not its save could be queued, and no new
// mail was started. After a queued save it is on_draft_saved that empties the composer. False
// means a blank composer is open.
bool act_compose_start_new(client_state *cs) {
    if (compose_model_unsaved(cs->compose)) {
        if (!act_save_draft_and_clear(cs))
            pane_toast(cs, TOAST_ERROR,
                       "Not connected to the station: the mail you were writing stays here until it can be saved.");
        return true;
    }
    act_compose_new(cs);
    return false;
}

// Does not clear anything itself: unsaved mail leaves the composer when on_draft_saved runs, and
// stays there if the save could not be queued.
void act_compose_close(client_state *cs) {
    if (compose_model_unsaved(cs->compose) && !act_save_draft_and_clear(cs))
        pane_toast(cs, TOAST_ERROR,
                   "Not connected to the station: the mail you were writing is not saved yet. It stays in the "
                   "composer (Mail > Compose).");
}

void act_compose_send_now(client_state *cs) {
    if (act_send_mail(cs) == 1) {
        compose_model_saved(cs->compose);
        return;
    }
    // A body that is too long has already been reported inside act_send_mail; an oversized object
    // has only set the flag, so it is reported here.
    if (cs->compose->too_large) too_large_toast(cs);
}

// The checks run in order and the first that applies decides: armed area, size, estimate, then
// mail to everyone. True means nothing was sent yet and the operator must first confirm sending to
// everyone; act_compose_send_now then does the sending.
bool act_compose_send_pressed(client_state *cs) {
    const cs_composer &c = *cs->compose;
    if (c.area_armed) {
        if (act_send_geo_broadcast(cs) >= 0) cs_toast(cs, TOAST_SUCCESS, "messages", "Area broadcast queued.");
        return false;
    }
    if (c.too_large) {
        too_large_toast(cs);
        return false;
    }
    // fits has a meaning only with a valid estimate; while there is none, the mail is not held
    // back here.
    if (c.estimate_valid && !c.fits) {
        char text[240];
        cs_burst_over_text(c.compressed_bytes, c.max_bulk_bytes, text, sizeof text);
        pane_toast(cs, TOAST_ERROR, text);
        return false;
    }
    if (cs_send_needs_everyone_ok(c.to, c.destination, false)) return true;
    act_compose_send_now(cs);
    return false;
}

void act_compose_save_draft(client_state *cs) {
    act_save_draft(cs);
    compose_model_saved(cs->compose);
}

// act_compose_from_map runs the same test again, so a change between opening the choice of group
// and making it is caught.
bool act_compose_from_map_ready(client_state *cs) {
    if (cs->map_objects->count < 1) {
        pane_toast(cs, TOAST_ERROR, "No map objects to attach");
        return false;
    }
    if (cs->compose->attachments.size() >= size_t(COMPOSE_ATTACH_MAX)) {
        pane_toast(cs, TOAST_ERROR, "Attachment list is full");
        return false;
    }
    return true;
}

void act_compose_from_map(client_state *cs, const char *group) {
    if (!act_compose_from_map_ready(cs)) return;
    char path[512];
    const int n = act_export_overlay_file(cs, group, path, sizeof path);
    // n is the number of objects written, so this covers a failed export as well as a group with
    // nothing in it.
    if (n < 1) {
        pane_toast(cs, TOAST_ERROR, "Map export failed (nothing to write?)");
        return;
    }
    compose_model_attach(cs->compose, path);
    char text[64];
    std::snprintf(text, sizeof text, "Attached %d map object%s", n, n == 1 ? "" : "s");
    pane_toast(cs, TOAST_SUCCESS, text);
}

void act_compose_estimate_tick(client_state *cs, int64_t now_ms) {
    // Without a link the query could not be queued, and act_estimate_mail would then mark the mail
    // as too large, so nothing is asked.
    if (cs->link_state != ZC_CONNECTED) return;
    if (compose_model_estimate_due(cs->compose, now_ms)) act_estimate_mail(cs);
}

void act_compose_reply_open(client_state *cs, bool reply_all) {
    act_compose_reply(cs, open_mail(cs->mail->open), reply_all);
}

void act_compose_forward_open(client_state *cs) { act_compose_forward(cs, open_mail(cs->mail->open)); }

void act_compose_mail(client_state *cs, const char *to, const char *subject, const char *body) {
    // Runs before the subject and body are set because it clears the whole composer.
    act_compose_to(cs, to);
    text_copy(cs->compose->subject, sizeof cs->compose->subject, subject ? subject : "");
    if (body && body[0]) act_compose_set_body(cs, "", body, "The applet's text");
}
