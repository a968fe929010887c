#include "client/client_app.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/actions/act_compose.h"
#include "client/desktop/vdicons.h"
#include "client/models/audio_notice.h"
#include "client/models/compose_model.h"
#include "client/actions/act_documents.h"
#include "client/actions/act_logbook.h"
#include "client/actions/act_mailserver.h"
#include "client/actions/mail_domains.h"
#include "client/actions/act_position.h"
#include "client/actions/act_release.h"
#include "client/actions/act_rig.h"
#include "client/actions/act_setup.h"
#include "client/applets/libs/applet_libs.h"
#include "client/applets/window/applet_windows.h"
#include "client/windows/forms_shared_tab.h"
#include "client/core/act_connect.h"
#include "client/core/act_operate.h"
#include "client/core/client_cmd.h"
#include "client/core/client_prefs.h"
#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/models/emergency_send.h"
#include "client/models/first_run.h"
#include "client/models/cluster_model.h"
#include "client/models/accounts_model.h"
#include "client/models/beacons_model.h"
#include "client/models/friends_model.h"
#include "client/models/logbook_model.h"
#include "client/repository/dist_kinds.h"
#include "client/repository/map_packs.h"
#include "client/models/map_objects_model.h"
#include "client/models/messages_model.h"
#include "client/models/models.h"
#include "client/models/notify.h"
#include "client/models/release_model.h"
#include "client/models/settings_edit_model.h"
#include "client/models/notices_model.h"
#include "client/models/outbox_model.h"
#include "client/models/rig_model.h"
#include "client/models/seats_model.h"
#include "client/models/stations_model.h"
#include "client/models/access_words.h"
#include "client/models/clock_text.h"
#include "client/models/notif_kinds.h"
#include "client/models/notif_tray.h"
#include "client/models/station_clock.h"
#include "client/desk.h"
#include "client/nav.h"
#include "client/desktop/vdesktop.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_toast.h"
#include "client/windows/about_window.h"
#include "client/windows/mail_window.h"
#include "client/windows/settings_mappacks.h"
#include "client/windows/settings_rig_page.h"
#include "client/windows/snr_dialog.h"
#include "client/windows/stations_window.h"
#include "client/windows/mailbox_panel.h"
#include "client/models/alerts_run.h"
#include "common/json.h"
#include "common/platform.h"
#include "common/text.h"

namespace {

std::atomic<void (*)()> g_wake{nullptr};
client_state *g_notice_cs = nullptr;  // the program's one client state, where listed notices go

// The core's toasts show as the toolkit's, their tag the target a click opens.
void app_toast(client_state *, int level, const char *tag, const char *text) { vui_toast_push_nav(level, text, tag); }

// Every notice takes one road: its kind's preferences say whether it is listed and shown.
void app_notify_toast(client_state *cs, const char *kind, int level, const char *tag, const char *text) {
    if (!cs) cs = g_notice_cs;
    const int k = np_kind_find(kind);
    const int flags = np_toast_policy(k, level, nullptr);
    if ((flags & 2) && cs && cs->notifs) nt_add(cs->notifs, level, text, tag, "", nt_device_ms() / 1000);
    if (flags & 1) vui_toast_push_kind(k >= 0 ? k : np_kind_untagged(level), level, text, tag, nullptr);
}

// How long a toast stays: one of a notification kind as long as the operator chose for the kind
// (Settings > Notifications), any other the display setting's time. Whether it shows, and is
// listed, the part that raised it has decided.
int app_toast_policy(void *, int kind, int level, const char *, const char *, double *life) {
    if (kind >= 0 && life) np_toast_policy(kind, level, life);
    return VUI_TOAST_SHOW;
}

// The clock's display zone; the toolkit's own times follow it once the toolkit is here.
void app_time_zone(int mode, const char *name) { ct_zone_set(mode, name); }

int64_t app_station_now(client_state *cs) { return station_time_station_now(cs); }

// The messages model shows a line just sent, to be bound to the outbox row above the highest id
// held now; its time is the station's clock.
uint32_t app_messages_add_local(client_state *cs, const char *sender, const char *dst, const char *text,
                                int64_t station_ms, int64_t outbox_floor) {
    const cs_message_row *r =
        messages_model_add_local(cs->messages, sender, dst, text, station_ms, outbox_floor);
    return r ? r->echo : 0;
}

void app_messages_take_back(client_state *cs, uint32_t echo) { messages_model_take_back(cs->messages, echo); }

int64_t app_outbox_max_id(client_state *cs) { return outbox_model_max_id(cs->outbox); }

const client_seams k_app_seams = {
    .toast = app_toast,
    .notify_toast = app_notify_toast,
    .theme_find = vst_find,
    .theme_at = vst_id_at,
    .time_zone_apply = app_time_zone,
    .notif_defaults = np_defaults,
    .notif_parse = np_parse,
    .notif_clamp = np_clamp,
    .notif_format = np_format,
    .messages_add_local = app_messages_add_local,
    .messages_take_back = app_messages_take_back,
    .outbox_max_id = app_outbox_max_id,
    .station_now_ms = app_station_now,
    .settings_ack_begin = settings_ack_begin_cs,
    .settings_ack_answer = settings_ack_answer_slot,
};

void layout_done(const std::string &layout, void *user) { on_layout_loaded(static_cast<client_app *>(user), layout); }

void net_wake() { client_app_wake(); }

}  // namespace

void client_app_set_wake(void (*wake)()) { g_wake.store(wake); }

void client_app_wake() {
    if (void (*w)() = g_wake.load()) w();
}

client_app *client_app_create() {
    client_state *cs = client_state_create();
    if (!cs) return nullptr;
    if (!client_models_create(cs)) {
        client_state_destroy(cs);
        return nullptr;
    }
    client_app *app = new client_app;
    app->cs = cs;
    client_seams_install(&k_app_seams);
    vui_toast_policy_set(app_toast_policy, nullptr);
    vs_scissor_reset();
    g_notice_cs = cs;
    np_install(act_notif_prefs());
    act_time_zone_load();
    // The models, the documents and the applets register what they hear, once for the process.
    if (cr_count() == 0) {
        client_models_register();
        act_documents_register();
        applet_zevra_routes_register();
    }
    zevra_client_set_wake_cb(cs->link, net_wake);
    app->saved_target = act_load_connect_prefs(cs);
    act_install_share_hook(cs);
    // The toolkit hands a second text along; mail takes only the first.
    vui_share_hook_set([](const char *text, const char *) { act_share_hook(text); });
    vdi_lend_open_mail(messages_open_mail);
    applet_sound_set_target(alerts_applet_target);
    return app;
}

void client_app_destroy(client_app *app) {
    if (!app) return;
    if (std::memcmp(&client_seams_get(), &k_app_seams, sizeof k_app_seams) == 0) client_seams_install(nullptr);
    vui_toast_policy_set(nullptr, nullptr);
    if (g_notice_cs == app->cs) g_notice_cs = nullptr;
    vdesktop_free_records(client_desktop());
    client_models_destroy(app->cs);
    client_state_destroy(app->cs);
    delete app;
}

void client_app_apply_options(client_app *app, const client_options &o) {
    client_state *cs = app->cs;
    if (o.set_host) text_copy(cs->host, sizeof cs->host, o.host);
    if (o.set_port) {
        cs->port = o.port;
        text_copy(cs->port_text, sizeof cs->port_text, o.port_text);
    }
    if (o.set_password) text_copy(cs->password, sizeof cs->password, o.password);
    nt_set_off(o.no_time_check);
    app->opt = o;
    explicit_bzero(app->opt.password, sizeof app->opt.password);
    // A first start, with no station saved or named: the Connect window is where one is chosen or
    // started.
    if (!o.set_host && !o.set_port && !app->saved_target && !o.headless) app->connect_window_asks++;
}

void on_layout_loaded(client_app *app, const std::string &layout) {
    vdesktop *d = client_desktop();
    if (!app->opt.solo && !app->phone) {
        // A text the client marked fresh was never arranged by the operator: it counts as none.
        if (layout.empty() || fr_layout_is_fresh(layout.c_str())) {
            if (!app->no_default_windows) app->defaults_pending = true;
            app->no_saved_desktop = true;
        } else {
            vdesktop_apply_layout(d, layout.c_str());
            // The windows asked on the command line open on top of the saved layout, which
            // would otherwise close them again: once, for the layout the start-up brings.
            if (!app->asked_shown) {
                for (int i = 0; i < app->opt.open_n; i++) client_desktop_open(app->opt.open_ids[i]);
                if (app->opt.nav[0]) client_navigate(app->cs, app->opt.nav);
            }
        }
        app->asked_shown = true;
    }
    d->dirty = false;
    app->layout_loaded = true;
    fr_layout_arrived(app->cs);
}

void client_app_audio_notice(client_state *cs) {
    const cs_release &r = *cs->release;
    if (r.notice_due == AN_NOTHING) return;
    const int quiet = np_radio_quiet(cs->notices ? cs->notices->radio_state : 0);
    if (quiet == 1) return;
    if (quiet == 0) {
        char text[192];
        an_text(r.notice_due_count, text, sizeof text);
        const int kind = np_kind_find("audio_setup");
        const int flags = np_toast_policy(kind, TOAST_WARNING, nullptr);
        const char *tag = "diagnostics:health";
        const bool first = r.notice_due == AN_RAISE;
        if ((flags & 2) && cs->notifs && first) nt_upsert(cs->notifs, TOAST_WARNING, text, tag, "", nt_device_ms() / 1000);
        if (flags & 1) vui_toast_upsert_kind(kind, TOAST_WARNING, text, tag, first);
    }
    release_model_notice_done(cs->release);
}

void update_model(client_app *app) {
    client_state *cs = app->cs;
    const uint32_t prev_session = cs->session_id;
    client_state_tick(cs);
    notices_model_tick(cs);
    const int state = cs->link_state;
    const bool signed_in = state == ZC_CONNECTED;

    switch (rc_step(&cs->reconnect, state, cs->lost_session, cs->auth_code, cs->operator_connection_change,
                    cs->password_trial, zevra_link_now_ms())) {
        case RC_CONNECT:
            act_connect(cs);
            break;
        case RC_CONNECTED_AGAIN:
            app->signed_in_again = true;
            cs_notify_toast(cs, "reconnected", TOAST_SUCCESS, "connect", "Connected to the station again.");
            break;
        case RC_GAVE_UP:
            app->connect_window_asks++;
            break;
        default:
            break;
    }
    const bool reconnecting = cs->reconnect.reconnecting;

    if (signed_in) cs->operator_connection_change = false;
    // A lost link that no automatic reconnection covers: the next connection decides the raise anew.
    if (!signed_in && !reconnecting) fr_connection_lost(cs);
    // A dropped link: the emergency model waits for the configuration again before it asks.
    if (app->prev_link_state == ZC_CONNECTED && !signed_in) cs_emergency_connection_lost(cs->emergency);
    if (app->prev_link_state == ZC_CONNECTED && !signed_in && !cs->operator_connection_change &&
        !cs->password_trial && (!cs->lost_session || reconnecting))
        cs_station_error(cs, "connection_lost",
                         "Lost the connection to the station. The client keeps trying to sign in again.", "connect");
    if (prev_session != 0 && cs->session_id == 0 && cs->lost_session && !reconnecting)
        cs_notify_toast(cs, "session_ended", TOAST_ERROR, "connect",
                        std::strcmp(cs->auth_code, "account_revoked") == 0
                            ? "Your account was disabled or changed \xe2\x80\x94 sign in again."
                            : "The station ended this session \xe2\x80\x94 sign in again.");

    act_daemon_poll_connect(cs);
    act_sign_in_tick(cs);
    act_release_tick(cs, release_about_recently_drawn(cs, zevra_link_now_ms()));
    client_app_audio_notice(cs);
    act_portal_link_tick(cs);

    if (!signed_in) {
        app->subs_installed = false;
    } else if (!app->subs_installed) {
        act_install_event_subs(cs);
        act_refresh_all(cs);
        if (!app->signed_in_again) act_get_ui_layout(cs, layout_done, app);
        app->signed_in_again = false;
        act_get_map_objects(cs);
        act_get_qso_log(cs);
        act_get_beacons(cs);
        act_get_friends(cs);
        app->subs_installed = true;
    }
    if (zevra_client_take_resumed(cs->link)) {
        act_refresh_all(cs);
        applet_zevra_link_resumed();
    }
    station_time_tick(cs, double(zevra_link_now_ms()) / 1000.0);
    srig_frame(srig_page_shared(), cs, double(platform_wall_ms()) / 1000.0, double(zevra_link_now_ms()) / 1000.0);
    applets_frame(cs, double(zevra_link_now_ms()) / 1000.0);
    map_packs_file_tick();
    zvd_fetch_tick(dist_kind_map_packs(), signed_in ? cs->link : nullptr, double(zevra_link_now_ms()) / 1000.0);
    settings_mappacks_net_frame(cs);
    forms_shared_net_frame(cs, double(zevra_link_now_ms()) / 1000.0);
    // A refused sign-in is mended in the Connect window, which says why.
    if (state == ZC_AUTH_FAILED && app->prev_link_state != ZC_AUTH_FAILED && !cs->password_trial &&
        !cs->lost_session)
        app->connect_window_asks++;
    app->prev_link_state = state;
}

namespace {

// The station's whole set of map objects is replaced by a save: none goes before it was first read.
bool map_objects_savable(const client_state *cs) { return cs->map_objects->unsaved && cs->map_objects->loaded; }

// One changed document: saved 2 s after its last change and at most once a second.
void save_when_settled(client_state *cs, bool *unsaved, int64_t changed_ms, double *last_s, double now_s,
                       int (*save)(client_state *)) {
    if (!*unsaved || zevra_link_now_ms() - changed_ms < 2000 || now_s - *last_s < 1.0) return;
    *last_s = now_s;
    save(cs);
}

}  // namespace

namespace {

// The desktop's layout text for the station: marked fresh while the operator never had a window
// saved and this text has none either; once a text with a window goes, the mark is gone for good.
void save_layout(client_app *app) {
    static char text[16384];
    vdesktop *d = client_desktop();
    vdesktop_serialize_layout(d, text, sizeof text);
    if (std::strstr(text, "\"windows\":[{")) app->no_saved_desktop = false;
    else if (app->no_saved_desktop) fr_layout_mark_fresh(text, sizeof text);
    act_set_ui_layout(app->cs, text);
    d->dirty = false;
}

// The layout may go: loaded first (else an empty desktop would replace the station's), and never
// from the phone layout.
bool layout_savable(const client_app *app) {
    return app->layout_loaded && !app->phone && app->cs->link_state == ZC_CONNECTED;
}

}  // namespace

bool client_app_save_pending(const client_app *app) {
    const client_state *cs = app->cs;
    if (!app->phone && client_desktop()->dirty && app->layout_loaded) return true;
    return cs->map_objects->unsaved || cs->logbook->unsaved || cs->beacons->unsaved || cs->friends->unsaved;
}

bool client_app_shutdown_saves(client_app *app, int wait_ms) {
    client_state *cs = app->cs;
    if (cs->link_state != ZC_CONNECTED) return false;
    bool saved = false;
    // The station holds the desktop as last saved: only a change since goes.
    if (client_desktop()->dirty && layout_savable(app)) {
        save_layout(app);
        saved = true;
    }
    if (map_objects_savable(cs)) saved |= act_save_map_objects(cs) == 0;
    if (logbook_savable(cs->logbook)) saved |= act_save_qso_log(cs) == 0;
    // Edits younger than their timed save, and a mail being written, go now: nothing typed is lost.
    if (cs->beacons->unsaved) saved |= act_save_beacons(cs) == 0;
    if (cs->friends->unsaved) saved |= act_save_friends(cs) == 0;
    if (compose_model_unsaved(cs->compose)) saved |= act_save_draft_and_clear(cs);
    if (!saved) return false;
    // The commands leave while the link runs a little longer: at least 20 ticks, and on (up to
    // wait_ms) while any waits to go or for its answer, as they go one at a time.
    for (int i = 0; i < wait_ms / 30 && (i < 20 || zevra_client_commands_waiting(cs->link)); i++) {
        client_state_tick(cs);
        usleep(30 * 1000);
    }
    return true;
}

void client_app_timers(client_app *app, double now_s) {
    client_state *cs = app->cs;
    // The mail of one station asked for before the mail list arrived: dropped at its deadline.
    messages_model_mail_from_tick(cs->messages, zevra_link_now_ms());
    if (cs->link_state != ZC_CONNECTED) return;
    messages_model_tick(cs, zevra_link_now_ms());
    if (cs->outbox->stale && now_s - app->last_outbox_s >= 1.0) {
        app->last_outbox_s = now_s;
        act_get_outbox(cs);
    }
    vdesktop *d = client_desktop();
    if (app->phone) d->dirty = false;
    if (d->dirty && layout_savable(app) && double(zevra_link_now_ms()) / 1000.0 - d->dirty_at >= 2.0 &&
        now_s - app->last_save_layout_s >= 1.0) {
        app->last_save_layout_s = now_s;
        save_layout(app);
    }
    if (map_objects_savable(cs))
        save_when_settled(cs, &cs->map_objects->unsaved, cs->map_objects->changed_ms, &app->last_save_map_s, now_s,
                          act_save_map_objects);
    // The station's whole log is replaced by a save: none goes before the log was first read, nor
    // while an import's contacts go one by one, nor again after a refusal until the next change.
    if (logbook_savable(cs->logbook))
        save_when_settled(cs, &cs->logbook->unsaved, cs->logbook->changed_ms, &app->last_save_qsos_s, now_s,
                          act_save_qso_log);
    save_when_settled(cs, &cs->beacons->unsaved, cs->beacons->changed_ms, &app->last_save_beacons_s, now_s,
                      act_save_beacons);
    save_when_settled(cs, &cs->friends->unsaved, cs->friends->changed_ms, &app->last_save_friends_s, now_s,
                      act_save_friends);
    if (now_s - app->last_status_s >= 2.0) {
        app->last_status_s = now_s;
        act_get_status(cs);
    }
    // Rigs that do not report by themselves are asked: every second while keyed, else every 2 s.
    if (std::strcmp(cs->rig->kind, "omnirig") == 0 || std::strcmp(cs->rig->kind, "dummy") == 0) {
        const double every = cs->rig->keyed ? 1.0 : 2.0;
        if (now_s - app->last_rig_s >= every) {
            app->last_rig_s = now_s;
            act_rig_status(cs);
        }
    }
}

bool client_app_link_step(client_app *app) {
    zevra_client *l = app->cs->link;
    if (!zevra_client_work_pending(l)) return false;
    if (zevra_client_frame_owed(l)) return true;
    const int state = zevra_client_state(l);
    const bool resuming = zevra_client_resuming(l, nullptr);
    zevra_client_tick(l);
    return zevra_client_state(l) != state || zevra_client_resuming(l, nullptr) != resuming || zevra_client_frame_owed(l);
}

namespace {

// Texts of the status line go out as they are, but a quote or backslash would break the line.
std::string line_text(const std::string &s) {
    std::string out = s;
    for (char &ch : out)
        if (ch == '"' || ch == '\\') ch = '\'';
    return out;
}

}  // namespace

std::string client_status_line(client_app *app) {
    client_state *cs = app->cs;
    const int posture = rv_posture(cs->posture);
    const int role = rv_role(cs->role);
    const int need = act_command_role(cs, "set_rig");
    char access[400], gate[200];
    rv_access_text(posture, role, cs->account, cs->guest, cs->client_name, access, sizeof access);
    rv_gate_text(posture, 2, gate, sizeof gate);
    char buf[2048];
    std::snprintf(buf, sizeof buf,
                  "{\"access_text\":\"%s\",\"role_badge\":%d,\"gate_tech\":\"%s\",\"rig_need\":%d,\"rig_gate\":%d,",
                  line_text(access).c_str(), rv_shows_role_badge(posture) ? 1 : 0, line_text(gate).c_str(), need,
                  rv_gate(posture, role, need));
    std::string line = buf;
    std::snprintf(buf, sizeof buf,
                  "\"state\":\"%s\",\"session_id\":%u,\"role\":\"%s\",\"outbox\":%d,\"stations\":%d,\"messages\":%d,"
                  "\"windows\":%d,\"registered\":%d,\"qsos\":%d,\"claims\":%d,\"in_cluster\":%d,\"cluster_members\":%d,"
                  "\"posture\":\"%s\",\"account\":\"%s\",\"guest\":%d,\"accounts\":%d,\"guest_access\":%d,"
                  "\"accounts_err\":\"%s\",\"sessions\":%d,\"auth_code\":\"%s\"}\n",
                  client_state_conn_state_name(cs->link_state), cs->session_id, cs->role, cs->outbox->count,
                  cs->stations->count, cs->messages->count, client_desktop()->count, client_desktop()->n_components,
                  int(cs->logbook->qsos.size()), cs->seats->claims,
                  cs->cluster->in_cluster ? 1 : 0, int(cs->cluster->members.size()), cs->posture, cs->account, cs->guest ? 1 : 0,
                  int(cs->accounts->accounts.size()), cs->accounts->guest_access ? 1 : 0,
                  line_text(cs->accounts->refusal).c_str(), int(cs->accounts->sessions.size()), cs->auth_code);
    return line + buf;
}

int client_headless_run(client_app *app, int frames) {
    client_state *cs = app->cs;
    if (cs->host[0]) act_connect(cs);
    client_desktop_open_start(app->cs, app->opt);
    for (int i = 0; i < frames; i++) {
        update_model(app);
        client_desktop_serve(app->cs, app->opt, app->phone, &app->defaults_pending);
        usleep(50 * 1000);
    }
    // Asked of a signed-in station only: a refused sign-in has no session to ask with.
    if (cs->link_state == ZC_CONNECTED) {
        act_account_list(cs);
        act_list_sessions(cs);
        act_command_role(cs, "set_rig");
    }
    // The line reports what the station answered, however slow the machine: at least 20 frames,
    // then on while a command of a link signing in or signed in waits to go or for its answer,
    // for up to 10 s, after which the run says it gave up and prints what it has.
    const int64_t give_up_ms = zevra_link_now_ms() + 10000;
    for (int i = 0;; i++) {
        update_model(app);
        const bool live = cs->link_state == ZC_AUTHENTICATING || cs->link_state == ZC_CONNECTED;
        if (i >= 19 && !(live && zevra_client_commands_waiting(cs->link))) break;
        if (zevra_link_now_ms() > give_up_ms) {
            std::fprintf(stderr,
                         "zevra-client: --headless: gave up waiting for the station's answers after 10 s\n");
            break;
        }
        usleep(20 * 1000);
    }
    const std::string line = client_status_line(app);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return client_headless_status(cs->link_state);
}

int client_headless_status(int link_state) {
    if (link_state == ZC_CONNECTED) return 0;
    if (link_state == ZC_AUTH_FAILED) return 1;
    return 3;  // no answer, or no station named
}
