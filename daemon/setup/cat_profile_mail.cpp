#include "daemon/setup/cat_profile_mail.h"

#include <cstdlib>
#include <cstring>

#include "common/json.h"

namespace {

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The largest length not above cap whose next byte starts a character (0 when none does).
size_t cut_at(const char *body, size_t len, size_t cap) {
    if (len <= cap) return len;
    size_t k = cap;
    while (k > 0 && continuation(static_cast<unsigned char>(body[k]))) k--;
    return k;
}

std::string escaped(const char *text) {
    char *e = json_escape_string(text);
    if (!e) return {};
    std::string s = e;
    std::free(e);
    return s;
}

}  // namespace

std::string cat_profile_mail_body(const char *body, size_t len, bool cut, const char *file) {
    if (!body) len = 0;
    size_t keep = cut_at(body, len, CAT_PROFILE_MAIL_BODY_CAP);
    if (keep == len && !cut) return std::string(body ? body : "", len);
    const std::string name = file && file[0] ? file : "(unnamed)";
    const std::string note = "[The report was cut here: the whole of it is the file " + name + " on the sender's station.]\n";
    // A long file name shortens the kept text so that the whole stays within the cap.
    if (keep + 1 + note.size() > CAT_PROFILE_MAIL_MAX)
        keep = note.size() + 1 >= CAT_PROFILE_MAIL_MAX ? 0 : cut_at(body, keep, CAT_PROFILE_MAIL_MAX - note.size() - 1);
    std::string out(body ? body : "", keep);
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + note;
}

bool cat_profile_mail_json(const char *subject, const char *body, size_t len, bool cut, const char *file, bool inet,
                           std::string *out) {
    const std::string text = cat_profile_mail_body(body, len, cut, file);
    const std::string subj = escaped(subject && subject[0] ? subject : "Zevra CAT profile");
    // The body may hold NUL bytes in principle; the report is text, so it is escaped as text.
    const std::string esc = escaped(text.c_str());
    if (subj.empty() || (esc.empty() && !text.empty())) return false;
    const std::string box = CAT_PROFILE_REPORT_MAILBOX;
    *out = "{\"dst\":\"" + box + "\",\"to\":[\"" + box + "\"],\"cc\":[],\"subject\":\"" + subj + "\",\"body\":\"" + esc +
           "\"" + (inet ? ",\"transport\":\"inet\"" : "") + "}";
    return true;
}
