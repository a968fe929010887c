#include "client/models/models.h"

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

bool client_models_create(client_state *cs) {
    if (!cs) return false;
    cs->compose = compose_model_create();
    cs->outbox = outbox_model_create();
    cs->stations = stations_model_create();
    cs->messages = messages_model_create();
    cs->rig = rig_model_create();
    cs->mailserver = mailserver_model_create();
    cs->release = release_model_create();
    cs->meshcore = meshcore_model_create();
    cs->map_objects = map_objects_model_create();
    cs->logbook = logbook_model_create();
    cs->accounts = accounts_model_create();
    cs->seats = seats_model_create();
    cs->cluster = cluster_model_create();
    cs->beacons = beacons_model_create();
    cs->friends = friends_model_create();
    cs->audio = audio_model_create();
    cs->emergency = emergency_model_create();
    cs->nav = nav_model_create();
    cs->inet = inet_model_create();
    cs->notes = notes_model_create();
    cs->settings = settings_model_create(cs);
    cs->levels = levels_model_create();
    cs->mixer = mixer_model_create();
    cs->rig_settings = rig_settings_model_create();
    cs->station = station_model_create();
    cs->rigs = rig_catalogue_create();
    cs->notifs = notif_tray_create();
    cs->clock = station_clock_create();
    cs->notices = notices_model_create();
    cs->mail = mail_model_create();
    cs->alerts = alerts_model_create();
    cs->net = net_model_create();
    cs->net_objects = net_objects_create();
    cs->selftest = selftest_model_create();
    cs->catprofile = catprofile_model_create();
    cs->wwv = wwv_model_create();
    cs->snr = snr_plot_create();
    cs->first_run = first_run_create();
    if (!cs->compose || !cs->outbox || !cs->stations || !cs->messages || !cs->rig || !cs->mailserver || !cs->release ||
        !cs->meshcore || !cs->map_objects || !cs->logbook || !cs->accounts || !cs->seats || !cs->cluster ||
        !cs->beacons || !cs->friends || !cs->audio || !cs->emergency || !cs->nav || !cs->inet || !cs->notes ||
        !cs->station || !cs->rigs || !cs->notifs || !cs->clock || !cs->notices || !cs->mail || !cs->alerts ||
        !cs->net || !cs->net_objects || !cs->settings || !cs->levels || !cs->mixer ||
        !cs->rig_settings || !cs->selftest || !cs->catprofile || !cs->wwv || !cs->snr || !cs->first_run) {
        client_models_destroy(cs);
        return false;
    }
    rig_nag_load(cs);  // a snoozed radio settings reminder stays snoozed across a restart
    return true;
}

void client_models_destroy(client_state *cs) {
    if (!cs) return;
    client_state_unlink(cs);
    compose_model_destroy(cs->compose);
    cs->compose = nullptr;
    outbox_model_destroy(cs->outbox);
    cs->outbox = nullptr;
    stations_model_destroy(cs->stations);
    cs->stations = nullptr;
    messages_model_destroy(cs->messages);
    cs->messages = nullptr;
    rig_model_destroy(cs->rig);
    cs->rig = nullptr;
    mailserver_model_destroy(cs->mailserver);
    cs->mailserver = nullptr;
    release_model_destroy(cs->release);
    cs->release = nullptr;
    meshcore_model_destroy(cs->meshcore);
    cs->meshcore = nullptr;
    map_objects_model_destroy(cs->map_objects);
    cs->map_objects = nullptr;
    logbook_model_destroy(cs->logbook);
    cs->logbook = nullptr;
    accounts_model_destroy(cs->accounts);
    cs->accounts = nullptr;
    seats_model_destroy(cs->seats);
    cs->seats = nullptr;
    cluster_model_destroy(cs->cluster);
    cs->cluster = nullptr;
    beacons_model_destroy(cs->beacons);
    cs->beacons = nullptr;
    friends_model_destroy(cs->friends);
    cs->friends = nullptr;
    audio_model_destroy(cs->audio);
    cs->audio = nullptr;
    emergency_model_destroy(cs->emergency);
    cs->emergency = nullptr;
    nav_model_destroy(cs->nav);
    cs->nav = nullptr;
    inet_model_destroy(cs->inet);
    cs->inet = nullptr;
    notes_model_destroy(cs->notes);
    cs->notes = nullptr;
    settings_model_destroy(cs->settings);
    cs->settings = nullptr;
    levels_model_destroy(cs->levels);
    cs->levels = nullptr;
    mixer_model_destroy(cs->mixer);
    cs->mixer = nullptr;
    rig_settings_model_destroy(cs->rig_settings);
    cs->rig_settings = nullptr;
    station_model_destroy(cs->station);
    cs->station = nullptr;
    rig_catalogue_destroy(cs->rigs);
    cs->rigs = nullptr;
    notif_tray_destroy(cs->notifs);
    cs->notifs = nullptr;
    station_clock_destroy(cs->clock);
    cs->clock = nullptr;
    notices_model_destroy(cs->notices);
    cs->notices = nullptr;
    mail_model_destroy(cs->mail);
    cs->mail = nullptr;
    alerts_model_destroy(cs->alerts);
    cs->alerts = nullptr;
    net_model_destroy(cs->net);
    cs->net = nullptr;
    net_objects_destroy(cs->net_objects);
    cs->net_objects = nullptr;
    selftest_model_destroy(cs->selftest);
    cs->selftest = nullptr;
    catprofile_model_destroy(cs->catprofile);
    cs->catprofile = nullptr;
    wwv_model_destroy(cs->wwv);
    cs->wwv = nullptr;
    snr_plot_destroy(cs->snr);
    cs->snr = nullptr;
    first_run_destroy(cs->first_run);
    cs->first_run = nullptr;
}

bool client_models_register() {
    bool ok = true;
    ok = compose_model_register() && ok;
    ok = outbox_model_register() && ok;
    ok = map_objects_model_register() && ok;
    ok = net_model_register() && ok;
    ok = stations_model_register() && ok;
    ok = messages_model_register() && ok;
    ok = notices_model_register() && ok;
    ok = emergency_incidents_register() && ok;
    ok = emergency_send_register() && ok;
    ok = mail_model_register() && ok;
    ok = mailserver_model_register() && ok;
    ok = rig_model_register() && ok;
    ok = audio_model_register() && ok;
    ok = levels_model_register() && ok;
    ok = mixer_model_register() && ok;
    ok = rig_settings_model_register() && ok;
    ok = accounts_model_register() && ok;
    ok = seats_model_register() && ok;
    ok = cluster_model_register() && ok;
    ok = beacons_model_register() && ok;
    ok = friends_model_register() && ok;
    ok = inet_model_register() && ok;
    ok = notes_model_register() && ok;
    ok = station_model_register() && ok;
    ok = rig_catalogue_register() && ok;
    ok = selftest_model_register() && ok;
    ok = catprofile_model_register() && ok;
    ok = wwv_model_register() && ok;
    ok = release_model_register() && ok;
    ok = snr_plot_register() && ok;
    return ok;
}
