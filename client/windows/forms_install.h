// Installing a text form that came in a mail into My forms: the attachment fetched from the
// station, checked, written (or, when a different form of that name is there, the replace
// question asked first) and its sender recorded as where it came from. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;

// Asks the station for a mail's form data file (attachment idx) and shows it in its form's viewer
// page in Standard Forms when it comes; false when it could not be asked.
bool forms_show_from_mail(client_state *cs, int64_t mail_id, int idx);
// Asks the station for attachment idx of a mail from sender; false when it could not be asked.
bool forms_install_from_mail(client_state *cs, int64_t mail_id, int idx, const char *sender);
// The pending replace question's text; false when none is pending.
bool forms_install_question(char *text, size_t size);
// The operator's answer to it: replace the file or keep the installed form.
void forms_install_answer(client_state *cs, bool replace);
// The answer to the attachment ask (user: the client state).
void forms_install_on_fetched(const char *answer, const char *err, void *user);
