/*
 * Keeps the latest state of a CAT profile run and turns it into the operator's texts. The command
 * answer and the "rig_cat_profile" event both end in catprofile_model_parse, which replaces the
 * whole record; the text functions then only read it. The report texts and the mail link share one
 * gate, report_done, and catprofile_mailto builds its body from the counts and transmit flag
 * texts.
 */
#include "client/models/catprofile_model.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/text.h"
#include "common/version.h"

cs_catprofile *catprofile_model_create() { return new (std::nothrow) cs_catprofile; }

void catprofile_model_destroy(cs_catprofile *m) { delete m; }

namespace {

// The position here is the index into counts for both the parser and catprofile_counts_text, so a
// row's member and word must stay together, and the row order is the order shown.
const struct {
    const char *member, *word;
} k_counts[CATPROFILE_COUNTS] = {
    {"n_ok", "ok"},
    {"n_mismatch", "mismatch"},
    {"n_timeout", "timeout"},
    {"n_refused", "refused by the radio"},
    {"n_not_supported", "not supported by the file"},
    {"n_not_readable", "not readable by CAT"},
    {"n_not_sent", "not sent (a write)"},
    {"n_skipped", "skipped"},
};

void copy_member(const char *obj, const char *key, char *buf, size_t size) {
    model_value_copy(json_member(obj, key), buf, size);
}
int32_t int_member(const char *obj, const char *key, int32_t def) {
    return (int32_t)model_value_int(json_member(obj, key), def);
}
bool flag(const char *obj, const char *key) { return model_value_bool(json_member(obj, key), false); }
bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// A failed answer leaves the record as it was: if nothing was known yet, catprofile_ask_due can
// come true again.
void on_answer(client_state *cs, const char *answer, const char *err) {
    if (!cs || err || !answer) return;
    catprofile_model_parse(cs->catprofile, answer);
}

void on_event(client_state *cs, const char *, const char *event) {
    if (cs) catprofile_model_parse(cs->catprofile, event);
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_catprofile_parse", .on_answer = on_answer},
    {.stream = "rig_cat_profile", .type = nullptr, .on_event = on_event, .answer = nullptr, .on_answer = nullptr},
};

// A canceled run counts too, as long as the station named a report path.
bool report_done(const cs_catprofile *m) {
    return m && m->known && (is(m->state, "done") || is(m->state, "canceled")) && m->report_path[0];
}

}  // namespace

bool catprofile_model_register() { return cr_register("catprofile", k_rows); }

bool catprofile_model_parse(cs_catprofile *mp, const char *s) {
    if (!mp || !s) return false;
    char state[20] = {};
    copy_member(s, "profile_state", state, sizeof state);
    // The state is read before anything is touched, so a text without "profile_state" returns
    // false and the old record stays whole.
    if (!state[0]) return false;
    cs_catprofile &m = *mp;
    // Only the parse count outlives the reset; it goes up by one per accepted text, so a reader
    // can tell that the record was replaced. Every other field starts from its default, and a
    // member missing from this text cannot keep a value from the one before.
    const int32_t count = m.parse_count + 1;
    m = cs_catprofile{};
    m.parse_count = count;
    m.known = true;
    text_copy(m.state, sizeof m.state, state);
    m.step = int_member(s, "profile_step", 0);
    m.steps = int_member(s, "profile_steps", 0);
    copy_member(s, "profile_label", m.label, sizeof m.label);
    m.key_test = flag(s, "key_test");
    m.key_test_wanted = flag(s, "key_test_wanted");
    for (int i = 0; i < CATPROFILE_COUNTS; i++) m.counts[i] = int_member(s, k_counts[i].member, 0);
    json_walk w;
    json_value el;
    // The limit is tested before the next element is fetched, which keeps problem_count within the
    // array. Elements that are not strings are passed over without using up a row.
    if (json_array_open(&w, json_member(s, "problem_lines")))
        while (m.problem_count < CATPROFILE_PROBLEMS && json_array_next(&w, &el))
            if (el.kind == JSON_KIND_STRING) model_value_copy(el, m.problem_lines[m.problem_count++], 200);
    copy_member(s, "rig_file", m.rig_file, sizeof m.rig_file);
    copy_member(s, "radio_name", m.radio_name, sizeof m.radio_name);
    m.cat_baud = int_member(s, "cat_baud", 0);
    m.cat_silent = flag(s, "cat_silent");
    m.started_ms = model_value_int(json_member(s, "started_ms"), 0);
    m.ended_ms = model_value_int(json_member(s, "ended_ms"), 0);
    copy_member(s, "why_ended", m.why_ended, sizeof m.why_ended);
    // -1 stands for no measurement, since 0 ms is a valid time; catprofile_txflag_text relies on
    // this.
    m.txflag_ms_1 = int_member(s, "txflag_ms_1", -1);
    m.txflag_ms_2 = int_member(s, "txflag_ms_2", -1);
    m.keyup_settle_ms = int_member(s, "keyup_settle_ms", 60);
    m.txflag_late = flag(s, "txflag_late");
    copy_member(s, "report_path", m.report_path, sizeof m.report_path);
    copy_member(s, "report_json_path", m.report_json_path, sizeof m.report_json_path);
    copy_member(s, "report_name", m.report_name, sizeof m.report_name);
    copy_member(s, "email_to", m.email_to, sizeof m.email_to);
    copy_member(s, "report_mailbox", m.report_mailbox, sizeof m.report_mailbox);
    copy_member(s, "email_subject", m.email_subject, sizeof m.email_subject);
    return true;
}

bool catprofile_running(const cs_catprofile *m) {
    return m && m->known && (is(m->state, "running") || is(m->state, "waiting_for_key"));
}

bool catprofile_has_report(const cs_catprofile *m) { return report_done(m); }

bool catprofile_ask_due(const cs_catprofile *m, bool connected, int64_t now_ms, int64_t last_ask_ms) {
    // Asks only while no profile state is known, and more than 10 s apart: after an ask at 5000
    // the next is due at 15001, not at 15000.
    return m && connected && !m->known && now_ms - last_ask_ms > 10000;
}

char *catprofile_plan_text(bool key_test, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    // Only the last paragraph depends on key_test; the list of reads is the same either way.
    std::snprintf(buf, size,
                  "Zevra reads, one exchange at a time between transmissions:\n"
                  "- the radio's identity and the line speed CAT answers at\n"
                  "- every status read in the rig file: the frequency of both VFOs, the mode, the keyed state\n"
                  "- the power setting and the ALC, power and SWR meters\n"
                  "- every item of the rig file's CAT setup and radio settings, with the radio's value in its words\n"
                  "- whether the radio sends anything without being asked\n"
                  "It lists the rig file's commands that would change the radio (the mode, the power, the settings) "
                  "and does not send them.\n%s",
                  key_test ? "Key the radio for 1 s with no audio, twice, to time the transmit flag (the only thing the "
                             "profile writes; it waits for clear air)."
                           : "The radio is not keyed: the key test box is not ticked.");
    return buf;
}

char *catprofile_state_text(const cs_catprofile *m, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (!m || !m->known) return buf;
    if (is(m->state, "waiting_for_key"))
        std::snprintf(buf, size, "Step %d of %d: waiting to key the radio (%s): the key test waits for clear air",
                      m->step, m->steps, m->label);
    else if (is(m->state, "running") && m->steps < 1)
        text_copy(buf, size, "Starting");
    else if (is(m->state, "running"))
        std::snprintf(buf, size, "Step %d of %d: %s", m->step, m->steps, m->label);
    else if (is(m->state, "done"))
        text_copy(buf, size, "Done");
    else if (is(m->state, "canceled"))
        std::snprintf(buf, size, "Stopped: %s", m->why_ended[0] ? m->why_ended : "canceled");
    return buf;
}

char *catprofile_counts_text(const cs_catprofile *m, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (!m) return buf;
    size_t used = 0;
    bool first = true;
    for (int i = 0; i < CATPROFILE_COUNTS; i++) {
        // Zero counts are left out: 12 ok and 2 timeouts give "12 ok, 2 timeout", and all zeros
        // give an empty text.
        if (m->counts[i] == 0) continue;
        char one[64];
        const int n = std::snprintf(one, sizeof one, "%s%d %s", first ? "" : ", ", m->counts[i], k_counts[i].word);
        // An entry that does not fit whole ends the list, so no number or word is cut. The copy
        // below takes the end mark along, which keeps buf a valid string after each entry.
        if (n < 0 || used + (size_t)n >= size) break;
        std::memcpy(buf + used, one, (size_t)n + 1);
        used += (size_t)n;
        first = false;
    }
    return buf;
}

char *catprofile_txflag_text(const cs_catprofile *m, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (!m || !m->known || (m->txflag_ms_1 < 0 && m->txflag_ms_2 < 0)) return buf;
    char times[48];
    // With just one of the two key-ups measured, its time stands alone, whichever it was.
    if (m->txflag_ms_1 >= 0 && m->txflag_ms_2 >= 0)
        std::snprintf(times, sizeof times, "%d ms and %d ms", m->txflag_ms_1, m->txflag_ms_2);
    else
        std::snprintf(times, sizeof times, "%d ms", m->txflag_ms_1 >= 0 ? m->txflag_ms_1 : m->txflag_ms_2);
    if (m->txflag_late)
        std::snprintf(buf, size,
                      "The radio reported transmitting %s after the key command. Zevra would call this radio's key-ups "
                      "refused: its own check did not see the flag within %d ms.",
                      times, m->keyup_settle_ms);
    else
        std::snprintf(buf, size, "The radio reported transmitting %s after the key command: in time.", times);
    return buf;
}

// Encodes byte by byte: "a b" becomes "a%20b" and returns 5. A UTF-8 letter of two bytes becomes
// two escapes. Unlike the other texts here, a result that does not fit is dropped whole and -1
// returned, because a cut escape would spoil the link.
int catprofile_percent_encode(const char *src, char *buf, size_t size) {
    if (!src || !buf || size == 0) return -1;
    static const char hex[] = "0123456789ABCDEF";
    size_t o = 0;
    for (const unsigned char *p = (const unsigned char *)src; *p; p++) {
        // Unsigned, so that the shift by 4 below gives an index of 0 to 15 for bytes above 127 as
        // well.
        const unsigned char c = *p;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        const size_t need = plain ? 1 : 3;
        // The >= leaves room for the end mark: "a%20b" needs a size of 6.
        if (o + need >= size) {
            buf[0] = '\0';
            return -1;
        }
        if (plain) {
            buf[o++] = (char)c;
        } else {
            buf[o++] = '%';
            buf[o++] = hex[c >> 4];
            buf[o++] = hex[c & 15];
        }
    }
    buf[o] = '\0';
    return (int)o;
}

// The address goes into the mail link unencoded, so it may hold nothing that has a meaning there:
// "?" starts the fields, "&" parts them, "%" starts an escape and "," parts addresses. It also
// needs exactly one "@" with text on both sides.
bool catprofile_plain_address(const char *a) {
    if (!a) return false;
    const char *at = std::strchr(a, '@');
    if (!at || at == a || !at[1] || std::strchr(at + 1, '@')) return false;
    for (const unsigned char *p = (const unsigned char *)a; *p; p++)
        if (*p <= 0x20 || *p == 0x7f || std::strchr("?&%,", *p)) return false;
    return true;
}

int catprofile_mailto(const cs_catprofile *m, char *buf, size_t size) {
    if (!buf || size == 0) return -1;
    buf[0] = '\0';
    // buf is already empty here, so a caller that ignores the -1 finds no link.
    if (!report_done(m) || !m->email_to[0] || !catprofile_plain_address(m->email_to)) return -1;
    char counts[400], txflag[400];
    catprofile_counts_text(m, counts, sizeof counts);
    catprofile_txflag_text(m, txflag, sizeof txflag);
    char body[2048];
    // The extra line break goes in only with a transmit flag text, so one blank line stands before
    // the report sentence in both cases.
    std::snprintf(body, sizeof body,
                  "Here is the CAT profile of my radio.\n\nRadio: %s\nRig file: %s\nResult: %s\n%s%s\nThe report is "
                  "the file %s on the station's computer: I attached it to this mail.\n",
                  m->radio_name[0] ? m->radio_name : "(unknown)", m->rig_file, counts, txflag, txflag[0] ? "\n" : "",
                  m->report_path);
    // The body holds at most 2047 bytes, and at three characters each that is 6141 plus the end
    // mark, so body_enc always has room. The buffers are shared by calls on the same thread, which
    // is fine because the link is copied into buf before returning.
    static thread_local char subject_enc[300], body_enc[6144];
    if (catprofile_percent_encode(m->email_subject[0] ? m->email_subject : "Zevra CAT profile", subject_enc,
                                  sizeof subject_enc) < 0 ||
        catprofile_percent_encode(body, body_enc, sizeof body_enc) < 0)
        return -1;
    const int n = std::snprintf(buf, size, "mailto:%s?subject=%s&body=%s", m->email_to, subject_enc, body_enc);
    // A link cut by snprintf is thrown away rather than returned in part.
    if (n < 0 || (size_t)n >= size) {
        buf[0] = '\0';
        return -1;
    }
    return n;
}

char *catprofile_attach_text(const cs_catprofile *m, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (report_done(m))
        std::snprintf(buf, size, "Attach the file %s to the mail: a mail link cannot attach it for you.", m->report_path);
    return buf;
}

char *catprofile_route_text(const cs_catprofile *m, bool by_mail, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (!report_done(m)) return buf;
    // The mail route reuses the attach sentence and adds the address; the other route names the
    // web host and the mailbox, with "of the project" filling the sentence when the station gave
    // no mailbox.
    if (by_mail) {
        char attach[720];
        catprofile_attach_text(m, attach, sizeof attach);
        std::snprintf(buf, size, "%s The mail goes to %s.", attach, m->email_to);
        return buf;
    }
    char host[128];
    zevra_build_web_host(host, sizeof host);
    char mailbox[48];
    if (m->report_mailbox[0])
        text_copy(mailbox, sizeof mailbox, m->report_mailbox);
    else
        text_copy(mailbox, sizeof mailbox, "of the project");
    std::snprintf(buf, size,
                  "Send to the project opens the report dialog with this report ticked: it goes to https://%s/, or, "
                  "when this station cannot reach it, by Zevra mail to the project's mailbox %s. Your email program "
                  "is the last choice.",
                  host, mailbox);
    return buf;
}
