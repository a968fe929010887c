// The mail request that carries a report (a CAT profile report, a problem report) to the project's
// rig-report mailbox through the ordinary mail path: the body cut at the mail cap, never inside a
// UTF-8 character, with a note naming the whole report's file. Pure, any thread.
#pragma once

#include <cstddef>
#include <string>

// The project's mailbox for rig and CAT profile reports, and the address shown for mailing one by hand.
inline constexpr char CAT_PROFILE_REPORT_MAILBOX[] = "rigreports@zevra.net";
inline constexpr char CAT_PROFILE_REPORT_EMAIL[] = "rigreports@zevra.net";

constexpr size_t CAT_PROFILE_MAIL_BODY_CAP = 47600;
constexpr size_t CAT_PROFILE_MAIL_MAX = 48000;  // the kept body with its note

// The body as mailed: at most 47600 bytes of it cut before a character boundary, then, when it was
// cut or cut is set, the note naming file ("(unnamed)" when null or empty); within 48000 bytes.
std::string cat_profile_mail_body(const char *body, size_t len, bool cut, const char *file);
// {"dst","to","cc","subject","body"[,"transport":"inet"]} for the report mailbox; subject null or
// empty: "Zevra CAT profile". False when memory runs out.
bool cat_profile_mail_json(const char *subject, const char *body, size_t len, bool cut, const char *file, bool inet,
                           std::string *out);
