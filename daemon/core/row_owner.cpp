/*
 * Decides how a caller stands to an outbox row and refuses changes to rows of other operators.
 * row_owner_may_change builds on row_owner_view, using the author that row_owner_author can look
 * up.
 */
#include "daemon/core/row_owner.h"

#include <strings.h>

#include <cstdio>

#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/control_log.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/roles.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/stationdb/outbox.h"

row_view row_owner_view(const command_request *req, const std::string &caller, const char *author) {
    // Accounts are compared without regard to case. A caller without an account does not own a row
    // that names an author.
    if (!author || !author[0] || (!caller.empty() && strcasecmp(caller.c_str(), author) == 0)) return ROW_OWN;
    return command_caller_role(req) >= ROLE_ADMINISTRATOR ? ROW_OTHERS_READABLE : ROW_OTHERS;
}

bool row_owner_may_change(zevrad_daemon *d, const command_request *req, const char *command, int64_t id,
                          const char *author) {
    const std::string caller = command_caller_account(d, req);
    // Administrators get ROW_OTHERS_READABLE and pass here. The budget below limits only the log;
    // each refusal is answered.
    if (row_owner_view(req, caller, author) != ROW_OTHERS) return true;
    if (ctl_refusal_due())
        ctl_log_event(CTL_WARN, CTL_CAT_CMD, "row_not_owned",
                      {ctl_kv::str("command", command), ctl_kv::num("id", id), ctl_kv::str("account", caller.c_str()),
                       ctl_kv::str("owner", author)});
    char text[160];
    std::snprintf(text, sizeof text, "%s: that message belongs to another operator.", command);
    command_send_error(d, text);
    return false;
}

std::string row_owner_author(zevrad_daemon *d, int64_t id) {
    // Stays empty when the lookup is skipped.
    char author[64] = "";
    if (d && d->store && id > 0) station_manager_outbox_author(d->store, id, author, sizeof author);
    return author;
}
