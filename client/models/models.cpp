/*
 * Holds one table, k_models, that drives the life of the client's models: each row carries the
 * functions that make, free and register one model, where it has them. client_models_create runs
 * the makers in table order and stores each result in the matching pointer of client_state;
 * client_models_destroy runs the frees backward and nulls the pointers. client_models_register
 * needs no client state and only walks the registration functions. A failed creation goes through
 * the same destroy path, so no model is left behind by it.
 */
#include "client/models/models.h"

#include <cstdio>
#include <iterator>

#include "client/core/client_state.h"
#include "client/models/accounts_model.h"
#include "client/models/alerts_model.h"
#include "client/models/audio_model.h"
#include "client/models/beacons_model.h"
#include "client/models/cluster_model.h"
#include "client/models/compose_model.h"
#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/models/emergency_send.h"
#include "client/models/friends_model.h"
#include "client/models/inet_model.h"
#include "client/models/levels_model.h"
#include "client/models/logbook_model.h"
#include "client/models/mail_model.h"
#include "client/models/mailserver_model.h"
#include "client/models/map_objects_model.h"
#include "client/models/meshcore_model.h"
#include "client/models/mixer_model.h"
#include "client/models/messages_model.h"
#include "client/models/nav_model.h"
#include "client/models/net_model.h"
#include "client/models/notes_model.h"
#include "client/models/notices_model.h"
#include "client/models/outbox_model.h"
#include "client/models/release_model.h"
#include "client/models/rig_model.h"
#include "client/models/rig_settings_model.h"
#include "client/models/seats_model.h"
#include "client/models/settings_edit_model.h"
#include "client/models/stations_model.h"
#include "client/models/notif_tray.h"
#include "client/models/rig_catalogue.h"
#include "client/models/station_clock.h"
#include "client/models/station_model.h"
#include "client/models/selftest_model.h"
#include "client/models/catprofile_model.h"
#include "client/models/wwv_model.h"
#include "client/models/snr_plot_model.h"
#include "client/models/first_run.h"

namespace {

// One model of the client state: its record made into and freed from the client state (a model
// with only rows has neither), and its event and answer rows registered once at start-up.
struct model_row {
    // Read only by the no-memory message in client_models_create, so it need not match a member's
    // name: the row "map objects" fills map_objects.
    const char *name = nullptr;
    // Returns false when the model could not be made, which ends creation and undoes the rows
    // before it. Null for a row with nothing to allocate, such as "emergency send"; the loop tests
    // for null before calling.
    bool (*create)(client_state *cs) = nullptr;
    // Must accept a member that is still null: after a failed creation it is called for the failed
    // row and for the rows never reached as well.
    void (*destroy)(client_state *cs) = nullptr;
    // Takes no client state, since registering does not belong to one client_state. Null where the
    // row registers nothing here, as for "nav" and "clock".
    bool (*register_rows)() = nullptr;
};

// Both parameters are compile-time constants, a pointer to a member of client_state and a maker
// without arguments, so each instantiation is a plain function that fits model_row::create.
// made<&client_state::nav, nav_model_create> amounts to cs->nav = nav_model_create() and a test
// for null. A maker that needs cs does not fit: the settings row uses a captureless lambda
// instead, which converts to the same function pointer type.
template <auto Member, auto Make>
bool made(client_state *cs) {
    // The result is stored before it is tested, so a failed maker leaves null in the member and
    // the destroy that follows has no stale pointer to free.
    return (cs->*Member = Make()) != nullptr;
}

// Member must be the one the row's create fills. The compiler checks that Free takes the member's
// type, but not that create and destroy name the same member, and a mix-up would leak a model.
template <auto Member, auto Free>
void freed(client_state *cs) {
    // The member still points at the model while Free runs; it becomes null only afterwards.
    Free(cs->*Member);
    // Cleared so that code running while the remaining models are destroyed sees null instead of
    // freed memory, and so that a second destroy passes null instead of freeing twice.
    cs->*Member = nullptr;
}

// Made in this order and destroyed backward.
const model_row k_models[] = {
    {.name = "compose",
     .create = made<&client_state::compose, compose_model_create>,
     .destroy = freed<&client_state::compose, compose_model_destroy>,
     .register_rows = compose_model_register},
    {.name = "outbox",
     .create = made<&client_state::outbox, outbox_model_create>,
     .destroy = freed<&client_state::outbox, outbox_model_destroy>,
     .register_rows = outbox_model_register},
    {.name = "stations",
     .create = made<&client_state::stations, stations_model_create>,
     .destroy = freed<&client_state::stations, stations_model_destroy>,
     .register_rows = stations_model_register},
    {.name = "messages",
     .create = made<&client_state::messages, messages_model_create>,
     .destroy = freed<&client_state::messages, messages_model_destroy>,
     .register_rows = messages_model_register},
    {.name = "rig",
     .create = made<&client_state::rig, rig_model_create>,
     .destroy = freed<&client_state::rig, rig_model_destroy>,
     .register_rows = rig_model_register},
    {.name = "mailserver",
     .create = made<&client_state::mailserver, mailserver_model_create>,
     .destroy = freed<&client_state::mailserver, mailserver_model_destroy>,
     .register_rows = mailserver_model_register},
    {.name = "release",
     .create = made<&client_state::release, release_model_create>,
     .destroy = freed<&client_state::release, release_model_destroy>,
     .register_rows = release_model_register},
    {.name = "meshcore",
     .create = made<&client_state::meshcore, meshcore_model_create>,
     .destroy = freed<&client_state::meshcore, meshcore_model_destroy>},
    {.name = "map objects",
     .create = made<&client_state::map_objects, map_objects_model_create>,
     .destroy = freed<&client_state::map_objects, map_objects_model_destroy>,
     .register_rows = map_objects_model_register},
    {.name = "logbook",
     .create = made<&client_state::logbook, logbook_model_create>,
     .destroy = freed<&client_state::logbook, logbook_model_destroy>},
    {.name = "accounts",
     .create = made<&client_state::accounts, accounts_model_create>,
     .destroy = freed<&client_state::accounts, accounts_model_destroy>,
     .register_rows = accounts_model_register},
    {.name = "seats",
     .create = made<&client_state::seats, seats_model_create>,
     .destroy = freed<&client_state::seats, seats_model_destroy>,
     .register_rows = seats_model_register},
    {.name = "cluster",
     .create = made<&client_state::cluster, cluster_model_create>,
     .destroy = freed<&client_state::cluster, cluster_model_destroy>,
     .register_rows = cluster_model_register},
    {.name = "beacons",
     .create = made<&client_state::beacons, beacons_model_create>,
     .destroy = freed<&client_state::beacons, beacons_model_destroy>,
     .register_rows = beacons_model_register},
    {.name = "friends",
     .create = made<&client_state::friends, friends_model_create>,
     .destroy = freed<&client_state::friends, friends_model_destroy>,
     .register_rows = friends_model_register},
    {.name = "audio",
     .create = made<&client_state::audio, audio_model_create>,
     .destroy = freed<&client_state::audio, audio_model_destroy>,
     .register_rows = audio_model_register},
    {.name = "emergency",
     .create = made<&client_state::emergency, emergency_model_create>,
     .destroy = freed<&client_state::emergency, emergency_model_destroy>},
    {.name = "emergency incidents", .register_rows = emergency_incidents_register},
    {.name = "emergency send", .register_rows = emergency_send_register},
    {.name = "nav",
     .create = made<&client_state::nav, nav_model_create>,
     .destroy = freed<&client_state::nav, nav_model_destroy>},
    {.name = "inet",
     .create = made<&client_state::inet, inet_model_create>,
     .destroy = freed<&client_state::inet, inet_model_destroy>,
     .register_rows = inet_model_register},
    {.name = "notes",
     .create = made<&client_state::notes, notes_model_create>,
     .destroy = freed<&client_state::notes, notes_model_destroy>,
     .register_rows = notes_model_register},
    {.name = "settings",
     .create = [](client_state *cs) { return (cs->settings = settings_model_create(cs)) != nullptr; },
     .destroy = freed<&client_state::settings, settings_model_destroy>},
    {.name = "levels",
     .create = made<&client_state::levels, levels_model_create>,
     .destroy = freed<&client_state::levels, levels_model_destroy>,
     .register_rows = levels_model_register},
    {.name = "mixer",
     .create = made<&client_state::mixer, mixer_model_create>,
     .destroy = freed<&client_state::mixer, mixer_model_destroy>,
     .register_rows = mixer_model_register},
    {.name = "rig settings",
     .create = made<&client_state::rig_settings, rig_settings_model_create>,
     .destroy = freed<&client_state::rig_settings, rig_settings_model_destroy>,
     .register_rows = rig_settings_model_register},
    {.name = "station",
     .create = made<&client_state::station, station_model_create>,
     .destroy = freed<&client_state::station, station_model_destroy>,
     .register_rows = station_model_register},
    {.name = "rigs",
     .create = made<&client_state::rigs, rig_catalogue_create>,
     .destroy = freed<&client_state::rigs, rig_catalogue_destroy>,
     .register_rows = rig_catalogue_register},
    {.name = "notifs",
     .create = made<&client_state::notifs, notif_tray_create>,
     .destroy = freed<&client_state::notifs, notif_tray_destroy>},
    {.name = "clock",
     .create = made<&client_state::clock, station_clock_create>,
     .destroy = freed<&client_state::clock, station_clock_destroy>},
    {.name = "notices",
     .create = made<&client_state::notices, notices_model_create>,
     .destroy = freed<&client_state::notices, notices_model_destroy>,
     .register_rows = notices_model_register},
    {.name = "mail",
     .create = made<&client_state::mail, mail_model_create>,
     .destroy = freed<&client_state::mail, mail_model_destroy>,
     .register_rows = mail_model_register},
    {.name = "alerts",
     .create = made<&client_state::alerts, alerts_model_create>,
     .destroy = freed<&client_state::alerts, alerts_model_destroy>,
     .register_rows = alerts_model_register},
    {.name = "net",
     .create = made<&client_state::net, net_model_create>,
     .destroy = freed<&client_state::net, net_model_destroy>,
     .register_rows = net_model_register},
    {.name = "net objects",
     .create = made<&client_state::net_objects, net_objects_create>,
     .destroy = freed<&client_state::net_objects, net_objects_destroy>},
    {.name = "selftest",
     .create = made<&client_state::selftest, selftest_model_create>,
     .destroy = freed<&client_state::selftest, selftest_model_destroy>,
     .register_rows = selftest_model_register},
    {.name = "catprofile",
     .create = made<&client_state::catprofile, catprofile_model_create>,
     .destroy = freed<&client_state::catprofile, catprofile_model_destroy>,
     .register_rows = catprofile_model_register},
    {.name = "wwv",
     .create = made<&client_state::wwv, wwv_model_create>,
     .destroy = freed<&client_state::wwv, wwv_model_destroy>,
     .register_rows = wwv_model_register},
    {.name = "snr",
     .create = made<&client_state::snr, snr_plot_create>,
     .destroy = freed<&client_state::snr, snr_plot_destroy>,
     .register_rows = snr_plot_register},
    {.name = "first run",
     .create = made<&client_state::first_run, first_run_create>,
     .destroy = freed<&client_state::first_run, first_run_destroy>},
};

}  // namespace

// cs must come with its model pointers null: a failure walks the whole table, so the pointer of a
// row not yet reached goes to its free function as it stands. A second call without a destroy
// between would overwrite the pointers and leak the first models.
bool client_models_create(client_state *cs) {
    // A null state gives the same false as short memory, but prints nothing.
    if (!cs) return false;
    for (const model_row &m : k_models) {
        // Rows without a maker pass straight through. Only the settings maker is handed cs, so it
        // alone can look at the models made before it; those of the rows below it do not exist
        // yet.
        if (m.create && !m.create(cs)) {
            // Names the first row that failed; the rows after it are not tried. A failure at nav
            // prints "[client] no memory for the nav model".
            std::fprintf(stderr, "[client] no memory for the %s model\n", m.name);
            // With a failure in the third row, the walk back passes null for the rows from the
            // last to the third, then frees the second and the first.
            client_models_destroy(cs);
            return false;
        }
    }
    // Reached only once every model is made, so a failed creation loads nothing.
    rig_nag_load(cs);  // a snoozed radio settings reminder stays snoozed across a restart
    return true;
}

// A model goes before the ones made ahead of it. cs itself is not freed and stays with the caller.
// client_models_create calls this too, so it has to work on a state where only some pointers are
// set.
void client_models_destroy(client_state *cs) {
    if (!cs) return;
    // Has to stay ahead of the loop: a handler run by the unlinking after that would meet null
    // models.
    client_state_unlink(cs);
    // The index is tested before it is lowered, so the body sees the last row first and row 0
    // last. Three rows would give 2, 1, 0; the test then fails, and the wrapped unsigned value is
    // not used.
    for (size_t i = std::size(k_models); i-- > 0;)
        if (k_models[i].destroy) k_models[i].destroy(cs);
}

// Touches no client state, so it does not depend on client_models_create. A row without a
// registration function, such as "logbook", is passed over and does not count as a failure.
bool client_models_register() {
    bool ok = true;
    // The call stands left of && so that it runs even when ok is already false; the other way
    // round, one refusal would leave all later models unregistered. ok never returns to true after
    // a refusal.
    for (const model_row &m : k_models)
        if (m.register_rows) ok = m.register_rows() && ok;
    return ok;
}
