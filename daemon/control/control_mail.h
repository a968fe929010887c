// Submitting a mail built from a request text, lent by the mail commands to the command files below
// them that mail a report (the CAT profile, the problem report). The mail commands' row installs it
// and empties it at its stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct zevrad_daemon;

struct mail_submit_result {
    bool by_internet = false;
    int64_t outbox_id = -1;  // internet only
    size_t encoded_bytes = 0;
    int attachment_count = 0;
};

struct control_mail_ops {
    // Builds a mail from a request text and queues it for the air (or hands it to the mail server
    // when "transport" is "inet"); false with the reason.
    bool (*submit)(zevrad_daemon *d, const char *request, mail_submit_result *out, std::string *error);
};

// Installs the table (null empties it); another table while one is installed is refused and logged.
bool control_mail_install(const control_mail_ops *ops);
// Through the installed table; without one, false with "mail is not available on this station".
bool control_mail_submit(zevrad_daemon *d, const char *request, mail_submit_result *out, std::string *error);
