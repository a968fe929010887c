// The mail commands: the mail builder (the request's members into the encoded on-air mail payload,
// every limit checked and the recipients placed), the send path other commands share, the re-seal
// of a stored mail draft when it is promoted, and the commands on the station's mail store (list,
// read, attachments, read marks, folders, deletion, pruning). Registered by the radio command
// file; everything runs on the control server thread. Payloads go into caller-owned vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/control/control_mail.h"

struct command_registry;
struct outbox_item;
struct payload_mail_record;
struct zevrad_daemon;

// Where a mail goes, for the encoder. With a daemon the lists are tidied for the station's own
// callsign and the opener addressee decides whether the mail goes to everyone; with order set, the
// recipients of a mail to everyone are put in the order they were last heard here (their reply
// slots follow that order). Without a daemon nothing is placed.
struct mail_placement {
    zevrad_daemon *d = nullptr;
    std::string opener;  // the addressee the burst's opener names
    bool order = false;
    bool to_everyone = false;  // set by the encoder
};

// Builds a mail from the members of a request text (body, to, cc, subject, attachments, ...).
// strict: a recipient that cannot be addressed fails the mail (else it is left out). False with
// the reason in *error.
bool mail_build_encoded(const char *request, bool strict, mail_placement *place, std::vector<uint8_t> *out,
                        int *attachment_count, std::string *error);
// Places (place may be null) and encodes a filled mail record; false with the reason.
bool mail_encode_record(payload_mail_record *mail, mail_placement *place, std::vector<uint8_t> *out,
                        std::string *error);
// A stored mail payload encoded afresh for sending now: new date, placement of this moment.
bool cmd_mail_reencode_for_send(const uint8_t *stored, size_t len, mail_placement *place,
                                std::vector<uint8_t> *out, std::string *error);

// Builds a mail from a request text and queues it for the air (or hands it to the mail server
// when "transport" is "inet"); false with the reason. Lent to the command files below through
// control_mail_install.
bool cmd_mail_submit(zevrad_daemon *d, const char *request, mail_submit_result *out, std::string *error);
extern const control_mail_ops CMD_MAIL_OPS;

// promote_draft of a MAIL row: re-seals the stored mail into *sealed and stores it on the row (with
// an empty destination for a mail to everyone); row->body and row->dst then name what goes on the
// air. A draft kept for the internet (*by_internet) is handed to the mail server instead, its row
// airing until the server has it. False after answering the command's error.
bool cmd_mail_promote_draft(zevrad_daemon *d, outbox_item *row, std::vector<uint8_t> *sealed,
                            bool *by_internet);

// The mail commands, in the radio file's order; the result of the last command_registry_add.
int cmd_mail_register(command_registry *r);
