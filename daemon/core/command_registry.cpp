/*
 * Builds the command table in one pass: an empty registry is made for the daemon record, the
 * command files add their entries to it one after another, and only then is the failure count
 * read. The registering calls return nothing that is looked at here, so the registry itself
 * carries their errors to the end. A caller gets either the full registry or null with nothing
 * left to release.
 */
#include "daemon/core/command_registry.h"

#include "daemon/cluster/cluster.h"
#include "daemon/control/control_log.h"
#include "daemon/core/cmd_accounts.h"
#include "daemon/core/cmd_applets.h"
#include "daemon/core/cmd_config.h"
#include "daemon/core/cmd_captures.h"
#include "daemon/core/cmd_crypto.h"
#include "daemon/core/cmd_diagnostics.h"
#include "daemon/core/cmd_emergency.h"
#include "daemon/core/cmd_form_library.h"
#include "daemon/core/cmd_inet_queries.h"
#include "daemon/core/cmd_inet_sources.h"
#include "daemon/core/cmd_net.h"
#include "daemon/core/cmd_map_packs.h"
#include "daemon/core/cmd_markers.h"
#include "daemon/core/cmd_meshcore.h"
#include "daemon/core/cmd_messages.h"
#include "daemon/core/cmd_mailserver.h"
#include "daemon/core/cmd_notes.h"
#include "daemon/core/cmd_outbox.h"
#include "daemon/core/cmd_radio.h"
#include "daemon/core/cmd_relay.h"
#include "daemon/core/cmd_seats.h"
#include "daemon/core/cmd_session.h"
#include "daemon/core/cmd_shared_forms.h"
#include "daemon/core/cmd_stations.h"
#include "daemon/core/cmd_ui.h"
#include "daemon/core/cmd_wwv.h"
#include "daemon/release/release_check.h"
#include "daemon/setup/cmd_audio.h"
#include "daemon/setup/cmd_cat_profile.h"
#include "daemon/setup/cmd_rig.h"
#include "daemon/setup/cmd_rig_updates.h"

// A null record gives null before anything is made. The registry returned belongs to the caller,
// which releases it with command_registry_destroy.
command_registry *command_registry_create(zevrad_daemon *d) {
    if (!d) return nullptr;
    command_registry *r = command_registry_create_empty(d);
    if (!r) return nullptr;
    // A further command file needs its call somewhere between here and the failure check; after
    // the check, its failure would go unseen.
    cmd_system_register(r);
    cmd_session_register(r);
    cmd_seats_register(r);  // the seat commands follow the session commands
    cmd_accounts_register(r);
    cmd_subscribe_register(r);
    // The operating and content command files, in their fixed order.
    cmd_radio_register(r);
    cmd_outbox_register(r);
    cmd_stations_register(r);
    cmd_diagnostics_register(r);
    cmd_relay_register(r);
    cmd_messages_register(r);
    cmd_markers_register(r);
    cmd_captures_register(r);
    cmd_emergency_register(r);
    cmd_crypto_register(r);
    cmd_config_register(r);
    cmd_notes_register(r);
    cmd_mailserver_register(r);
    cmd_meshcore_register(r);
    cmd_audio_register(r);
    cmd_rig_register(r);
    cmd_cat_profile_register(r);
    cmd_rig_updates_register(r);
    cmd_wwv_register(r);
    cmd_ui_register(r);
    cmd_inet_sources_register(r);
    cmd_inet_queries_register(r);
    cmd_form_library_register(r);
    cmd_map_packs_register(r);
    cmd_applets_register(r);
    cmd_shared_forms_register(r);
    cmd_cluster_register(r);
    cmd_net_register(r);
    cmd_release_register(r);
    // Read once after the last call, so a failure early on does not keep later files from
    // registering. A single failure is enough to give up the whole table.
    if (command_registry_failures(r) > 0) {
        ctl_log(
            CTL_ERROR, CTL_CAT_GENERAL,
            "Command registry: %d registration failure(s) — refusing to build an incomplete command set (see "
            "WARN/ERROR lines above)",
            command_registry_failures(r));
        // Destroyed only after the message, which still reads the count from r.
        command_registry_destroy(r);
        return nullptr;
    }
    ctl_log(CTL_INFO, CTL_CAT_GENERAL, "Command registry created: %d commands", command_registry_count(r));
    return r;
}
