// The release commands of the control interface: the update check's status, a check now, and the
// operator's update button (which downloads, checks and keeps the release for the operator).
// Control server thread; the checker's jobs run on the internet worker.
#include <string>

#include "common/log.h"
#include "daemon/core/command_registry.h"
#include "daemon/core/control_reply.h"
#include "daemon/core/roles.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/release/release_check.h"

namespace {

release_check *checker(zevrad_daemon *d) { return d ? d->release : nullptr; }

void handle_get_release_status(zevrad_daemon *d, const command_request *, arena *) {
    ReplyObject r;
    r.str("type", "release_status");
    release_check_status_json(checker(d), r.builder());
    char log_path[600];
    log_run_file_path(log_path, sizeof log_path);
    r.str("log_path", log_path);
    command_send_response(d, command_reply_checked(r.text(), "get_release_status"));
}

void handle_release_check_now(zevrad_daemon *d, const command_request *, arena *) {
    if (release_check_exempt(checker(d))) {
        command_send_error(d, "this build does not check for updates (development build)");
        return;
    }
    if (!release_check_request_now(checker(d))) {
        command_send_error(d, "The station could not queue that. Try again.");
        return;
    }
    command_send_success(d, "release_check_queued", "update check queued; get_release_status shows the result");
}

void handle_release_update_now(zevrad_daemon *d, const command_request *, arena *) {
    char msg[300];
    const int code = release_check_update_now(checker(d), msg, sizeof msg);
    static const char *const kTypes[] = {"release_update_started", "release_update_none", "release_update_by_hand"};
    if (code >= 0 && code <= 2)
        command_send_success(d, kTypes[code], msg);
    else
        command_send_error(d, msg);
}

const command_descriptor kReleaseCommands[] = {
    {.name = "get_release_status",
     .help = "The build's version and the result of the update check.",
     .category = "system",
     .handler = handle_get_release_status,
     .role = ROLE_OPERATOR},
    {.name = "release_check_now",
     .help = "Check the project's release server for a newer release now.",
     .category = "system",
     .handler = handle_release_check_now,
     .role = ROLE_OPERATOR},
    {.name = "release_update_now",
     .help = "Download and check the newest release now (the operator's button; nothing updates by itself). The "
             "checked file is kept in the updates folder beside the station database for you to install after "
             "stopping Zevra; Zevra replaces none of its own files. get_release_status shows the progress",
     .category = "system",
     .handler = handle_release_update_now,
     .role = ROLE_TECHNICIAN},
};

}  // namespace

int cmd_release_register(command_registry *r) {
    int rc = -1;
    for (const command_descriptor &c : kReleaseCommands) rc = command_registry_add(r, &c);
    return rc;
}
