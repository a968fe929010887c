/*
 * Builds one constant vcomponent per built-in window kind and hands them to the desktop. Each
 * builder starts from sized(), which starts from kind(), then puts in the draw function and the
 * optional callbacks of its window; the results are named constants whose addresses fill
 * k_catalogue. components_register_all walks that table and remembers the desktop in g_desktop,
 * which the close, record and layout helpers use, so those have no effect until it has run. The id
 * string is the key by which a kind is looked up.
 */
#include "client/windows/components.h"

#include "client/desktop/vdesktop.h"
#include "client/models/attention_badges.h"
#include "client/toolkit/icons.h"
#include "client/windows/about_window.h"
#include "client/windows/beacons_window.h"
#include "client/windows/connect_window.h"
#include "client/windows/emergency_window.h"
#include "client/windows/feedback_window.h"
#include "client/windows/filepicker_window.h"
#include "client/windows/firstrun_window.h"
#include "client/windows/forms_window.h"
#include "client/windows/help_window.h"
#include "client/windows/inet_window.h"
#include "client/windows/mail_window.h"
#include "client/windows/map_window.h"
#include "client/windows/nets_window.h"
#include "client/windows/notepad_window.h"
#include "client/windows/notice_window.h"
#include "client/windows/notifications_window.h"
#include "client/windows/organization_window.h"
#include "client/windows/settings_window.h"
#include "client/windows/spectrum_strip.h"
#include "client/windows/station_window.h"
#include "client/windows/stations_window.h"
#include "client/windows/time_window.h"
#include "client/windows/waterfall_window.h"
#include "client/windows/welcome_window.h"

namespace {

// A kind whose window comes later: registered so the order and the menus hold, nothing drawn.
void draw_nothing(vd_window *, client_state *, Rectangle) {}

// The badge wrappers share one signature, an int from a client_state pointer, which is the type
// sized() takes for its badge.
int badge_emergency(client_state *cs) { return attn_badge_emergency(cs); }
// Opened from the start menu, the Emergency window shows the form to declare a call.
void emergency_menu_open(client_state *cs) { emergency_focus_tab(cs, 0); }
int badge_mail(client_state *cs) { return attn_badge_mail(cs); }
int badge_settings(client_state *cs) { return attn_badge_settings(cs); }
int badge_notifications(client_state *cs) { return attn_badge_notifications(cs); }

// Bits that combine with |: F_HIDDEN | F_NO_TABLET_FILL is 5, which sized() takes apart again with
// one mask per member.
enum { F_HIDDEN = 1, F_NOT_SAVED = 2, F_NO_TABLET_FILL = 4 };

// A kind listed for its place only (its window comes later).
constexpr vcomponent kind(const char *id, const char *title) {
    // Empty braces give every member its default, so a callback that a builder does not name keeps
    // that value.
    vcomponent c{};
    c.id = id;
    c.title = title;
    // A kind that sets no draw of its own still has a callable function here.
    c.draw = draw_nothing;
    return c;
}

// A kind with its sizes (unscaled pixels), menu group and flags.
constexpr vcomponent sized(const char *id, const char *title, int w, int h, int min_w, int min_h, const char *group,
                           int flags, int (*badge)(client_state *)) {
    vcomponent c = kind(id, title);
    c.default_w = w;
    c.default_h = h;
    c.min_w = min_w;
    c.min_h = min_h;
    // May be null: the File window has no menu group.
    c.menu_group = group;
    // With flags 5 the masks give 1, 0 and 4: hidden and keeps_size_on_tablet are set, not_saved
    // is not.
    c.hidden = flags & F_HIDDEN;
    c.not_saved = flags & F_NOT_SAVED;
    c.keeps_size_on_tablet = flags & F_NO_TABLET_FILL;
    c.attn_badge = badge;
    return c;
}

constexpr vcomponent emergency_kind() {
    vcomponent c = sized("emergency", "Emergency", 460, 520, 320, 300, "Emergency", F_NO_TABLET_FILL, badge_emergency);
    c.draw = emergency_window_draw;
    c.icon = icon_emergency;
    c.on_menu_open = emergency_menu_open;
    c.make = emergency_window_make;
    c.free = emergency_window_free;
    c.badge_urgent = true;
    return c;
}

constexpr vcomponent nets_kind() {
    vcomponent c = sized("nets", "Virtual Nets", 560, 340, 380, 240, "Communicate", 0, nullptr);
    c.draw = nets_window_draw;
    c.idle_hz = nets_window_idle_hz;
    c.icon = icon_nets;
    c.make = nets_window_make;
    c.free = nets_window_free;
    return c;
}

constexpr vcomponent beacons_kind() {
    vcomponent c = sized("beacons", "Beacons", 580, 380, 360, 300, "Communicate", 0, nullptr);
    c.draw = beacons_window_draw;
    c.icon = icon_beacons;
    // make and free go together: the free deletes exactly the type the make allocated, and the
    // draw shows nothing without that record.
    c.make = beacons_window_make;
    c.free = beacons_window_free;
    return c;
}

constexpr vcomponent mail_kind() {
    // The id is "messages" though the title is Mail; the composer reopens this window by that id,
    // so a change here must be made there too.
    vcomponent c = sized("messages", "Mail", 760, 480, 590, 380, "Communicate", 0, badge_mail);
    c.draw = mail_window_draw;
    c.on_close = mail_window_on_close;
    c.status_line = mail_status_line;
    // The phone layout is a pair: a kind that sets draw_phone here also sets phone_back, as
    // Stations and Help do.
    c.draw_phone = mail_window_draw_phone;
    c.phone_back = mail_window_phone_back;
    c.make = mail_window_make;
    c.free = mail_window_free;
    return c;
}

constexpr vcomponent settings_kind() {
    vcomponent c = sized("settings", "Settings", 660, 400, 460, 260, "This station", 0, badge_settings);
    c.draw = settings_window_draw;
    c.may_close = settings_window_may_close;
    c.idle_hz = settings_window_idle_hz;
    c.make = settings_window_make;
    c.free = settings_window_free;
    return c;
}

constexpr vcomponent time_kind() {
    vcomponent c = sized("time", "Time", 560, 620, 340, 300, "This station", F_NO_TABLET_FILL, nullptr);
    c.draw = time_window_draw;
    c.make = time_window_make;
    c.free = time_window_free;
    c.icon = icon_time;
    c.idle_hz = time_idle_hz;
    return c;
}

// These must outlive registration, since the desktop is given their addresses; as namespace
// constants they last for the whole run. The builders are constexpr, so the records can be filled
// at compile time and do not depend on start-up order.
const vcomponent vc_emergency = emergency_kind();
const vcomponent vc_messages = mail_kind();
const vcomponent vc_nets = nets_kind();
// The builder stands before the constant that calls it, because a constexpr function must be
// defined before it can be evaluated in a constant.
constexpr vcomponent forms_kind() {
    vcomponent c = sized("forms", "Standard Forms", 620, 460, 380, 280, "Communicate", 0, nullptr);
    c.draw = forms_window_draw;
    c.icon = icon_compose;
    c.make = forms_window_make;
    c.free = forms_window_free;
    return c;
}
const vcomponent vc_forms = forms_kind();
constexpr vcomponent stations_kind() {
    vcomponent c = sized("stations", "Stations", 520, 280, 580, 300, "Heard & Map", 0, nullptr);
    c.draw = stations_window_draw;
    c.idle_hz = stations_window_idle_hz;
    c.draw_phone = stations_window_draw_phone;
    c.phone_back = stations_window_phone_back;
    c.make = stations_window_make;
    c.free = stations_window_free;
    return c;
}
const vcomponent vc_stations = stations_kind();
constexpr vcomponent map_kind() {
    vcomponent c = sized("map", "World Map", 760, 440, 320, 200, "Heard & Map", 0, nullptr);
    c.draw = map_window_draw;
    c.idle_hz = map_window_idle_hz;
    c.may_close = map_window_may_close;
    c.on_close = map_window_on_close;
    c.icon = icon_map;
    c.make = map_window_make;
    c.free = map_window_free;
    return c;
}
const vcomponent vc_map = map_kind();
constexpr vcomponent waterfall_kind() {
    vcomponent c = sized("waterfall", "Waterfall", 640, 360, 360, 160, "Radio", 0, nullptr);
    c.draw = waterfall_window_draw;
    c.idle_hz = waterfall_window_idle_hz;
    c.icon = icon_waterfall;
    c.make = waterfall_window_make;
    c.free = waterfall_window_free;
    return c;
}
const vcomponent vc_waterfall = waterfall_kind();
// Hidden: any "spectrum" window hands over to the Waterfall.
constexpr vcomponent spectrum_kind() {
    vcomponent c = sized("spectrum", "Spectrum", 520, 200, 280, 100, "Radio", F_HIDDEN | F_NOT_SAVED | F_NO_TABLET_FILL,
                         nullptr);
    // No make or free is set, so this kind brings no record of its own.
    c.draw = spectrum_window_draw;
    c.icon = icon_spectrum;
    return c;
}
const vcomponent vc_spectrum = spectrum_kind();
// Built by a function defined further up; the place of a constant in this list does not matter,
// since k_catalogue sets the order.
const vcomponent vc_beacons = beacons_kind();
constexpr vcomponent station_kind() {
    vcomponent c = sized("station", "Station", 780, 460, 320, 240, "This station", 0, nullptr);
    c.draw = station_window_draw;
    c.idle_hz = station_window_idle_hz;
    c.icon = icon_status;
    c.make = station_window_make;
    c.free = station_window_free;
    return c;
}
const vcomponent vc_station = station_kind();
const vcomponent vc_settings = settings_kind();
constexpr vcomponent organization_kind() {
    vcomponent c = sized("organization", "Organization", 620, 520, 360, 240, "This station", 0, nullptr);
    c.draw = organization_window_draw;
    c.idle_hz = organization_window_idle_hz;
    c.on_hide = organization_on_hide;
    c.icon = icon_organization;
    c.make = organization_window_make;
    c.free = organization_window_free;
    return c;
}
const vcomponent vc_organization = organization_kind();
constexpr vcomponent notifications_kind() {
    vcomponent c = sized("notifications", "Notifications", 580, 380, 380, 330, "This station", 0, badge_notifications);
    c.draw = notifications_window_draw;
    c.make = notifications_window_make;
    c.free = notifications_window_free;
    return c;
}
const vcomponent vc_notifications = notifications_kind();
constexpr vcomponent notepad_kind() {
    vcomponent c = sized("notepad", "Notepad", 640, 440, 440, 280, "Tools", 0, nullptr);
    // Notepad sets no make or free, so its draw gets no record from callbacks in this catalogue.
    c.draw = notepad_window_draw;
    c.icon = icon_notepad;
    c.may_close = notepad_may_close;
    c.status_line = notepad_status_line;
    return c;
}
const vcomponent vc_notepad = notepad_kind();
constexpr vcomponent tracked_data_kind() {
    // The id and the title differ: lookups such as components_record need "tracked_data", while
    // the title is "Internet data".
    vcomponent c = sized("tracked_data", "Internet data", 760, 520, 480, 360, "Heard & Map", 0, nullptr);
    c.draw = tracked_data_draw;
    c.icon = icon_layer_weather;
    c.make = inet_window_make;
    c.free = inet_window_free;
    return c;
}
const vcomponent vc_tracked_data = tracked_data_kind();
// Retired: an "inet_sources" window hands over to the Sources tab of Internet data.
constexpr vcomponent inet_sources_kind() {
    // Flags 3: the only hidden kind that leaves out F_NO_TABLET_FILL, so keeps_size_on_tablet
    // stays unset.
    vcomponent c = sized("inet_sources", "Internet Sources", 720, 480, 480, 300, "Heard & Map", F_HIDDEN | F_NOT_SAVED,
                         nullptr);
    c.draw = inet_sources_stub_draw;
    return c;
}
const vcomponent vc_inet_sources = inet_sources_kind();
constexpr vcomponent help_kind() {
    vcomponent c = sized("help", "Help", 640, 440, 360, 220, "Help", 0, nullptr);
    c.draw = help_window_draw;
    c.draw_phone = help_window_draw_phone;
    c.phone_back = help_window_phone_back;
    c.icon = icon_help;
    c.make = help_window_make;
    c.free = help_window_free;
    return c;
}
const vcomponent vc_help = help_kind();
constexpr vcomponent about_kind() {
    vcomponent c = sized("about", "About this build", 560, 620, 340, 240, "Help", F_NO_TABLET_FILL, nullptr);
    c.draw = about_draw;
    c.make = about_window_make;
    c.free = about_window_free;
    c.icon = icon_about;
    return c;
}
const vcomponent vc_about = about_kind();
constexpr vcomponent feedback_kind() {
    vcomponent c = sized("feedback", "Send a report to the project", 620, 640, 380, 480, "Help", F_NO_TABLET_FILL,
                         nullptr);
    c.draw = feedback_draw;
    c.idle_hz = feedback_idle_hz;
    c.icon = icon_feedback;
    c.make = feedback_window_make;
    c.free = feedback_window_free;
    return c;
}
const vcomponent vc_feedback = feedback_kind();
constexpr vcomponent connect_kind() {
    // The only hidden kind without F_NOT_SAVED: its flags are 5, so not_saved stays unset, where
    // the other hidden kinds have 3 or 7.
    vcomponent c = sized("connect", "Connect to a station", 460, 400, 380, 370, "This station",
                         F_HIDDEN | F_NO_TABLET_FILL, nullptr);
    c.draw = connect_window_draw;
    c.make = connect_window_make;
    c.free = connect_window_free;
    return c;
}
const vcomponent vc_connect = connect_kind();
constexpr vcomponent filepicker_kind() {
    // It answers one window's question: never brought back by a saved layout.
    vcomponent c = sized("filepicker", "File", 640, 460, 420, 300, nullptr,
                         F_HIDDEN | F_NOT_SAVED | F_NO_TABLET_FILL, nullptr);
    c.draw = filepicker_draw;
    c.make = filepicker_window_make;
    c.free = filepicker_window_free;
    return c;
}
const vcomponent vc_filepicker = filepicker_kind();
constexpr vcomponent notice_kind() {
    vcomponent c = sized("notice", "Pre-release notice", 760, 560, 360, 260, "Help",
                         F_HIDDEN | F_NOT_SAVED | F_NO_TABLET_FILL, nullptr);
    c.draw = notice_draw;
    c.make = notice_window_make;
    c.free = notice_window_free;
    c.icon = icon_notice;
    return c;
}
const vcomponent vc_notice = notice_kind();
constexpr vcomponent first_run_kind() {
    vcomponent c = sized("first_run", "Set up the station", 640, 620, 340, 300, "This station",
                         F_HIDDEN | F_NOT_SAVED | F_NO_TABLET_FILL, nullptr);
    c.draw = firstrun_draw;
    c.icon = icon_firstrun;
    c.idle_hz = firstrun_idle_hz;
    c.make = firstrun_window_make;
    c.free = firstrun_window_free;
    return c;
}
const vcomponent vc_first_run = first_run_kind();
constexpr vcomponent welcome_kind() {
    // Part of the catalogue on every platform: nothing here is conditional, so the count of 26
    // holds whatever the build.
    vcomponent c = sized("android_welcome", "Welcome to Zevra (Android Edition)", 560, 520, 300, 280, "This station",
                         F_HIDDEN | F_NOT_SAVED | F_NO_TABLET_FILL, nullptr);
    c.draw = welcome_draw;
    c.make = welcome_window_make;
    c.free = welcome_window_free;
    c.icon = icon_welcome;
    return c;
}
const vcomponent vc_android_welcome = welcome_kind();
constexpr vcomponent emerg_abort_kind() {
    // A notice of one event: never brought back by a saved layout.
    vcomponent c = sized("emerg_abort", "Emergency broadcast", 400, 120, 300, 110, "Emergency",
                         F_HIDDEN | F_NOT_SAVED | F_NO_TABLET_FILL, nullptr);
    c.draw = emerg_abort_draw;
    c.icon = icon_notice;
    return c;
}
const vcomponent vc_emerg_abort = emerg_abort_kind();
// Time has the last place in the catalogue; inserting a kind before it would shift the places
// components_id_at reports.
const vcomponent vc_time = time_kind();

// The catalogue in registration order.
const vcomponent *const k_catalogue[COMPONENTS_BUILT_IN] = {
    &vc_emergency,  &vc_messages,   &vc_nets,         &vc_forms,         &vc_stations,      &vc_map,
    &vc_waterfall,  &vc_spectrum,   &vc_beacons,      &vc_station,       &vc_settings,      &vc_organization,
    &vc_notifications, &vc_notepad, &vc_tracked_data, &vc_inet_sources,  &vc_help,          &vc_about,
    &vc_feedback,   &vc_connect,    &vc_filepicker,   &vc_notice,        &vc_first_run,     &vc_android_welcome,
    &vc_emerg_abort, &vc_time,
};

}  // namespace

// Null until components_register_all runs; each helper that uses it tests it first. It is a
// borrowed pointer that nothing here frees or clears, so the desktop has to outlive the helpers'
// calls.
static vdesktop *g_desktop = nullptr;  // where the kinds were registered

// The desktop is remembered before the loop, even if it takes none of the kinds. Calling again
// with another desktop redirects the helpers to that one.
int components_register_all(vdesktop *d) {
    g_desktop = d;
    int taken = 0;
    // Every place must hold a kind: more than 26 initialisers would not compile, but fewer would
    // leave null pointers at the end, which this loop would pass to the desktop and
    // components_id_at would dereference. A result of VD_MAX_COMPONENTS or more counts as not
    // taken, so if one of the 26 is refused the function returns 25.
    for (const vcomponent *c : k_catalogue)
        if (vdesktop_register_component(d, c) < VD_MAX_COMPONENTS) taken++;
    return taken;
}

// A null id or a call before registration is ignored.
void components_close(const char *id) {
    if (g_desktop && id) vdesktop_close_component(g_desktop, id);
}

// Two steps: the id becomes the desktop's index for the kind, and the index leads to the record.
// The pointer is untyped, so the caller must cast it to the type which that kind's make allocates,
// and must not keep it, since closing the window frees the record.
void *components_record(const char *id) {
    return g_desktop && id ? vdesktop_record(g_desktop, vdesktop_lookup_component(g_desktop, id)) : nullptr;
}

void components_layout_changed() {
    if (g_desktop) vdesktop_mark_dirty(g_desktop);
}

// A negative i gives null as well, so a caller can count up from 0 until null: place 0 is
// "emergency", place 25 is "time", and 26 ends the walk.
const char *components_id_at(int i) { return i >= 0 && i < COMPONENTS_BUILT_IN ? k_catalogue[i]->id : nullptr; }
