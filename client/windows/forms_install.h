// Installing a text form that came in a mail into My forms. The forms engine comes later: until
// then the offer answers that it is not available. UI thread only.
#pragma once

#include <cstdint>

struct client_state;

// Starts installing attachment idx of a mail from sender; false (told in a toast) while forms
// cannot be installed here.
bool forms_install_from_mail(client_state *cs, int64_t mail_id, int idx, const char *sender);
