#include "daemon/core/cmd_outbox.h"

#include <cstdio>

#include "common/log.h"
#include "daemon/core/command_registry.h"
#include "daemon/core/control_envelope.h"
#include "daemon/core/control_plane.h"
#include "daemon/core/control_reply.h"
#include "daemon/core/udp_server.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/stationdb/outbox.h"

namespace {

constexpr const char *kNotReady = "The station is not ready yet. Try again in a moment.";
constexpr const char *kNotSaved = "The station could not save that.";

void publish_status(zevrad_daemon *d, int64_t id, const char *state, const char *error) {
    udp_server_publish_tx_status(control_plane_server(control_plane_of(d)), static_cast<uint64_t>(id), state, error);
}

void cmd_promote_draft(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!d->loop || !d->store) {
        command_send_error(d, kNotReady);
        return;
    }
    const int64_t id = command_arg_int(req, "id", 0);
    if (id <= 0) {
        command_send_error(d, "promote_draft: 'id' (positive int) required");
        return;
    }
    outbox_item row{};
    if (station_manager_outbox_get(d->store, id, a, &row) != 1) {
        command_send_error(d, "That draft was not found.");
        return;
    }
    char text[256];
    if (row.state != OUTBOX_DRAFT) {
        std::snprintf(text, sizeof text, "promote_draft: row is %s, not draft", sm_outbox_state_name(row.state));
        command_send_error(d, text);
        return;
    }
    const bool mail = row.kind == PAYLOAD_KIND_MAIL || row.kind == PAYLOAD_KIND_MAIL_BUNDLE;
    if (mail) {
        // Re-sealing a mail for the air needs the mail subsystem.
        command_send_error(d, "promote_draft: mail is not available on this daemon yet");
        return;
    }
    const char *dst = row.dst ? row.dst : "";
    if (dst[0] && !callsign_addressee_ok(dst)) {
        std::snprintf(text, sizeof text,
                      "promote_draft: '%.40s' cannot be addressed. Use a station callsign, 0CQCQCQ for everyone, or "
                      "0 + a net name.",
                      dst);
        command_send_error(d, text);
        return;
    }
    if (!row.body || row.body_len <= 0 || !station_manager_outbox_set_state(d->store, id, OUTBOX_PENDING, nullptr)) {
        command_send_error(d, kNotSaved);
        return;
    }
    publish_status(d, id, "pending", nullptr);
    if (event_loop_submit_outbox_pending(d->loop, id, dst, row.cap_rate, row.body, size_t(row.body_len),
                                         uint32_t(row.kind)) != 0) {
        station_manager_outbox_set_state(d->store, id, OUTBOX_DRAFT, "promote failed: runtime queue full");
        command_send_error(d, "The send queue is full. The message stays a draft.");
        return;
    }
    ReplyObject r;
    r.str("type", "draft_promoted").num("id", id);
    command_send_response(d, r.text());
}

const command_param kIdParam[] = {
    {"id", "int", "outbox.id (tx_id)", true, nullptr, nullptr, nullptr},
};

const command_descriptor kOutboxCommands[] = {
    {"promote_draft", "Move a DRAFT into PENDING and queue it for the next drain", "outbox", cmd_promote_draft,
     kIdParam, 1, false, 0, false},
};

}  // namespace

int cmd_outbox_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kOutboxCommands) rc = command_registry_add(r, &desc);
    return rc;
}
