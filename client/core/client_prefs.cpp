/*
 * Keeps the client's settings in small key=value files in the configuration folder. Display,
 * notification and layout settings are read on first use into file-level records; the setters
 * change the record and then rewrite the whole file. Connection settings live in the caller's
 * client_state instead, with the password sealed in a file of its own. Readers skip lines they do
 * not understand, so a damaged line costs only its own setting. act_prefs_forget makes the next
 * getter read the disk again.
 */
#include "client/core/client_prefs.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/client_platform.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "common/secret_box.h"
#include "common/text.h"

// The folder is worked out, and made if missing, on each call, so a path always follows the
// current environment.
static std::string config_path(const char *file) { return std::string(client_config_dir()) + "/" + file; }

// Reads at most max bytes and silently drops the rest. False means the file could not be opened;
// an empty file gives true and an empty text.
static bool read_file(const std::string &path, size_t max, std::string *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(max, '\0');
    f.read(out->data(), static_cast<std::streamsize>(max));
    out->resize(static_cast<size_t>(f.gcount()));
    return true;
}

// Writes the whole file through a temporary one, so a crash leaves the old or the new file.
static bool write_file(const std::string &path, const std::string &text, mode_t mode) {
    // The temporary name is beside the target, which keeps both on one file system as the rename
    // needs.
    return client_write_atomic(path.c_str(), (path + ".tmp").c_str(), text.data(), text.size(), mode) == 0;
}

// A '\r' stays at the end of its line, and a final newline adds no empty line.
static std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

// ---- connection --------------------------------------------------------------------------------

static std::string password_ad(const client_state *cs) {
    // Bound into the sealed box as associated data, so it opens only for the same host and port:
    // host "radio" and port 7000 give "zevra connect password radio:7000". Changing this wording
    // makes password files already on disk unreadable.
    return "zevra connect password " + std::string(cs->host) + ":" + std::to_string(cs->port);
}

static bool seal_password(const client_state *cs) {
    const std::string ad = password_ad(cs);
    std::vector<uint8_t> sealed;
    if (!secret_box_seal(reinterpret_cast<const uint8_t *>(cs->password), std::strlen(cs->password),
                         reinterpret_cast<const uint8_t *>(ad.data()), ad.size(), &sealed))
        return false;
    // The sealed bytes are binary and may contain zeros, so the string is built from the range and
    // not from a C string.
    return write_file(config_path("connect.pw"), std::string(sealed.begin(), sealed.end()), 0600);
}

// Needs cs->host and cs->port already loaded, because they are part of what the box is checked
// against. On any failure cs->password stays as it was.
static void open_password(client_state *cs) {
    std::string sealed;
    if (!read_file(config_path("connect.pw"), 4096, &sealed)) return;
    const std::string ad = password_ad(cs);
    std::vector<uint8_t> plain;
    if (!secret_box_open(reinterpret_cast<const uint8_t *>(sealed.data()), sealed.size(),
                         reinterpret_cast<const uint8_t *>(ad.data()), ad.size(), &plain))
        return;  // sealed for another target, or by another user's key
    text_copy(cs->password, sizeof cs->password, std::string(plain.begin(), plain.end()).c_str());
    std::fill(plain.begin(), plain.end(), 0);
}

bool act_load_connect_prefs(client_state *cs) {
    if (!cs) return false;
    std::string text;
    if (!read_file(config_path("connect.cfg"), 1 << 16, &text)) return false;
    bool legacy = false;
    for (std::string line : lines_of(text)) {
        if (line.size() > 599) line.resize(599);
        // Only the first '=' splits the line, so a value may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const char *v = line.c_str() + eq + 1;
        if (key == "host") {
            text_copy(cs->host, sizeof cs->host, v);
        } else if (key == "port") {
            char *end = nullptr;
            const long p = std::strtol(v, &end, 10);
            // The whole value must be a number from 1 to 65535; "80x" or "70000" leaves the port
            // as it was.
            if (end != v && *end == 0 && p >= 1 && p <= 65535) cs->port = static_cast<uint16_t>(p);
        } else if (key == "name") {
            text_copy(cs->client_name, sizeof cs->client_name, v);
        } else if (key == "position") {
            text_copy(cs->tactical_position, sizeof cs->tactical_position, v);
        } else if (key == "remember_password") {
            cs->save_password = std::atoi(v) != 0;
        } else if (key == "password") {
            text_copy(cs->password, sizeof cs->password, v);
            // Only noted here: sealing needs the final host and port, and their lines may come
            // after this one.
            legacy = true;
        }
    }
    std::fill(text.begin(), text.end(), '\0');
    // The existence of the file is what says the target is remembered. This must be set before the
    // save below, which does nothing without it.
    cs->remember_target = true;
    std::snprintf(cs->port_text, sizeof cs->port_text, "%u", cs->port);
    if (legacy) {
        // A password kept in the clear by an older client: sealed apart, and the line removed.
        cs->save_password = true;
        // The rewritten file has no "password" key, so this conversion runs once.
        act_save_connect_prefs(cs);
    } else if (cs->save_password) {
        open_password(cs);
    }
    return true;
}

void act_save_connect_prefs(client_state *cs) {
    // With remember_target off, nothing is written and existing files are left alone.
    if (!cs || !cs->remember_target) return;
    std::string text = "host=" + std::string(cs->host) + "\nport=" + std::to_string(cs->port) + "\nname=" +
                       cs->client_name + "\n";
    if (cs->tactical_position[0]) text += "position=" + std::string(cs->tactical_position) + "\n";
    bool remember = cs->save_password;
    // The password is sealed before connect.cfg is written, so "remember_password=1" is recorded
    // only when connect.pw was stored. A failed seal changes the local flag alone, not
    // cs->save_password.
    if (remember && !seal_password(cs)) {
        std::fprintf(stderr, "[connect] could not keep the password sealed; it is not remembered\n");
        remember = false;
    }
    // Runs both when the user switched remembering off and when sealing failed, so no earlier
    // sealed password stays behind.
    if (!remember) unlink(config_path("connect.pw").c_str());
    text += "remember_password=" + std::string(remember ? "1" : "0") + "\n";
    write_file(config_path("connect.cfg"), text, 0600);
}

// ---- display -----------------------------------------------------------------------------------

static const char *const k_text_size[] = {"normal", "large", "larger"};
// Indexed by the TZ_ values when formatting, so the order must follow theirs. In all these tables
// the position is the number held in memory, while the files hold the word.
static const char *const k_time_zone[] = {"utc", "local", "named"};
static const char *const k_tray[] = {"both", "utc_date", "local_date"};
static const char *const k_shading[] = {"flat", "subtle", "medium", "bold"};

static display_cfg g_display;
static bool g_display_loaded = false;

// The match is exact, including case; -1 lets the parser keep the value it already has.
static int word_index(const char *const *words, int n, const std::string &v) {
    for (int i = 0; i < n; i++)
        if (v == words[i]) return i;
    return -1;
}

void display_cfg_defaults(display_cfg *d) {
    if (d) *d = display_cfg{};
}

void display_cfg_parse(display_cfg *d, const char *text) {
    if (!d) return;
    // Starting from the defaults means a key absent from the text gets its default, not the value
    // d held before.
    display_cfg_defaults(d);
    if (!text) return;
    for (std::string line : lines_of(text)) {
        if (line.size() > 127) line.resize(127);
        // Lets a file with Windows line ends match the words below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), v = line.substr(eq + 1);
        int i;
        // The index is assigned inside the condition; an unknown word makes it -1, no branch
        // applies and the default stays.
        if (key == "text_size" && (i = word_index(k_text_size, 3, v)) >= 0) d->text_size = i;
        else if (key == "toast_seconds") {
            // In memory -1 is auto, 0 is until acknowledged and 1 to 600 are seconds. "45" gives
            // 45, while "0", "601" and "4s" keep the default.
            if (v == "auto") d->toast_seconds = -1;
            else if (v == "until_acknowledged") d->toast_seconds = 0;
            else {
                char *end = nullptr;
                const long n = std::strtol(v.c_str(), &end, 10);
                if (!v.empty() && *end == 0 && n >= 1 && n <= 600) d->toast_seconds = static_cast<int>(n);
            }
        } else if (key == "time_zone") {
            // Unlike the other word settings, an unknown word here sets UTC outright.
            d->time_zone = v == "local" ? TZ_LOCAL : v == "named" ? TZ_NAMED : TZ_UTC;
        } else if (key == "time_zone_name") {
            text_copy(d->time_zone_name, sizeof d->time_zone_name, v.c_str());
        } else if (key == "tray_clock" && (i = word_index(k_tray, 3, v)) >= 0) {
            d->tray_clock = i;
        } else if (key == "shading" && (i = word_index(k_shading, 4, v)) >= 0) {
            d->shading = i;
        } else if (key == "theme") {
            text_copy(d->theme, sizeof d->theme, v.c_str());  // a longer id is cut to 15 characters
        } else if (key == "window_cache" && (v == "on" || v == "off")) {
            d->window_cache = v == "on";
        }
    }
}

// An index outside the table is written as the fallback, so the file only gets words the parser
// accepts.
static const char *word_or(const char *const *words, int n, int v, const char *fallback) {
    return v >= 0 && v < n ? words[v] : fallback;
}

size_t display_cfg_format(const display_cfg *d, char *buf, size_t size) {
    if (!d) return 0;
    // Mirrors the parser: 0 and 1 to 600 are written as such, anything else, such as 700, as
    // "auto".
    const std::string toast = d->toast_seconds == 0 ? "until_acknowledged"
                              : d->toast_seconds >= 1 && d->toast_seconds <= 600 ? std::to_string(d->toast_seconds)
                                                                                 : "auto";
    const int n = std::snprintf(buf, size,
                                "text_size=%s\ntoast_seconds=%s\ntime_zone=%s\ntime_zone_name=%s\ntray_clock=%s\n"
                                "shading=%s\ntheme=%s\nwindow_cache=%s\n",
                                word_or(k_text_size, 3, d->text_size, "normal"), toast.c_str(),
                                word_or(k_time_zone, 3, d->time_zone, "utc"), d->time_zone_name,
                                word_or(k_tray, 3, d->tray_clock, "both"), word_or(k_shading, 4, d->shading, "medium"),
                                d->theme[0] ? d->theme : "win95", d->window_cache ? "on" : "off");
    // This is the length the full text needs, which can exceed what fitted in buf, so callers must
    // limit it before using it as a size.
    return n < 0 ? 0 : size_t(n);
}

bool conn_host_is_loopback(const char *host) {
    return host && (strcasecmp(host, "127.0.0.1") == 0 || strcasecmp(host, "::1") == 0 ||
                    strcasecmp(host, "localhost") == 0);
}

bool conn_host_default_from_page(char *host, size_t size, const char *page_host) {
    if (!host || size == 0 || !page_host || !page_host[0] || std::strcmp(host, page_host) == 0) return false;
    // Only an empty or loopback host gives way to the page's host. "localhost" with the page host
    // "radio" becomes "radio" and gives true; a host "station" stays and gives false.
    if (host[0] && !conn_host_is_loopback(host)) return false;
    text_copy(host, size, page_host);
    return true;
}

// Hands out the one shared record: callers may change it in place and then call
// act_display_cfg_save.
display_cfg *act_display_cfg() {
    if (!g_display_loaded) {
        g_display = display_cfg{};
        std::string text;
        if (read_file(config_path("display.cfg"), 1023, &text)) display_cfg_parse(&g_display, text.c_str());
        // Set even when the file is missing, so the defaults then hold without trying the disk on
        // each call.
        g_display_loaded = true;
    }
    return &g_display;
}

void act_display_cfg_save() {
    char buf[256];
    // act_display_cfg reads the file first if that has not happened yet, so a save cannot replace
    // unread settings with defaults. The limit of 255 keeps a cut text inside buf.
    const size_t n = std::min(display_cfg_format(act_display_cfg(), buf, sizeof buf), sizeof buf - 1);
    const std::string text(buf, n);
    const std::string path = config_path("display.cfg");
    if (!write_file(path, text, 0644)) std::fprintf(stderr, "[display] could not save %s\n", path.c_str());
}

int act_load_text_size() {
    const int n = act_display_cfg()->text_size;
    // Checked again because the record can be changed directly through act_display_cfg.
    return n >= 0 && n <= 2 ? n : 0;
}

void act_save_text_size(int n) {
    act_display_cfg()->text_size = n == 2 ? 2 : n == 1 ? 1 : 0;
    act_display_cfg_save();
}

int act_load_shading() { return act_display_cfg()->shading; }

void act_save_shading(int n) {
    act_display_cfg()->shading = n;
    act_display_cfg_save();
}

// Points into the shared record, so the text changes with the next theme save or reload.
const char *act_load_theme_id() { return act_display_cfg()->theme; }

void act_save_theme_id(const char *id) {
    // A null id empties the field; the formatter then writes "win95", which is what the next
    // reading gives.
    text_copy(act_display_cfg()->theme, sizeof g_display.theme, id ? id : "");
    act_display_cfg_save();
}

// The file keeps the theme's id, not its index, so a changed theme order does not change the
// user's choice.
int act_load_theme() {
    return client_seams_theme_find(act_load_theme_id());
}

void act_save_theme(int index) {
    const char *id = client_seams_theme_at(index);
    if (id) act_save_theme_id(id);
}

void act_save_window_cache(bool on) {
    act_display_cfg()->window_cache = on;
    act_display_cfg_save();
}

void act_save_toast_seconds(int seconds) {
    act_display_cfg()->toast_seconds = seconds;
    act_display_cfg_save();
}

void act_time_zone_set(int mode, const char *name) {
    display_cfg *d = act_display_cfg();
    // A mode outside 0 to 2 becomes UTC, and a null name clears the stored zone name.
    d->time_zone = mode >= 0 && mode <= 2 ? mode : TZ_UTC;
    text_copy(d->time_zone_name, sizeof d->time_zone_name, name ? name : "");
    act_display_cfg_save();
    act_time_zone_load();
}

void act_time_zone_load() {
    const display_cfg *d = act_display_cfg();
    const client_seams &seams = client_seams_get();
    // Without the hook the setting is only stored and nothing is applied.
    if (seams.time_zone_apply) seams.time_zone_apply(d->time_zone, d->time_zone_name);
}

// ---- notifications -----------------------------------------------------------------------------

static notif_prefs g_notif;
static bool g_notif_loaded = false;

// Defaults go in first and the file is parsed over them, so a kind the file does not mention keeps
// its default. The hooks must be installed before the first call: the record counts as loaded even
// without them, until act_prefs_forget.
notif_prefs *act_notif_prefs() {
    if (!g_notif_loaded) {
        const client_seams &seams = client_seams_get();
        g_notif = notif_prefs{};
        if (seams.notif_defaults) seams.notif_defaults(&g_notif);
        std::string text;
        if (read_file(config_path("notifications.cfg"), 16383, &text) && seams.notif_parse)
            seams.notif_parse(&g_notif, text.c_str());
        g_notif_loaded = true;
    }
    return &g_notif;
}

void act_notif_prefs_save() {
    notif_prefs *p = act_notif_prefs();
    const client_seams &seams = client_seams_get();
    // Without the notification kinds there are no lines to write; the file stays as it is.
    if (!seams.notif_format) return;
    // Clamps the shared record itself, so memory and file hold the same values afterwards.
    if (seams.notif_clamp) seams.notif_clamp(p);
    std::vector<char> buf(16384);
    // The length is limited to 16383 bytes, the same amount act_notif_prefs reads back.
    const size_t n = std::min(seams.notif_format(p, buf.data(), buf.size()), buf.size() - 1);
    const std::string path = config_path("notifications.cfg");
    if (!write_file(path, std::string(buf.data(), n), 0644))
        std::fprintf(stderr, "[notifications] could not save %s\n", path.c_str());
}

// ---- layout ------------------------------------------------------------------------------------

static int g_shell_choice = -1;  // -1: not read yet
// The layout now running, apart from the saved choice; it is never written to disk, and
// act_prefs_forget leaves it alone.
static int g_shell_in_use = 1;

// 0 is no choice, 1 desktop, 2 phone and 3 tablet. If several lines match, the last one wins.
int act_load_shell_choice() {
    if (g_shell_choice >= 0) return g_shell_choice;
    g_shell_choice = 0;
    std::string text;
    if (read_file(config_path("shell.cfg"), 1 << 16, &text)) {
        for (std::string line : lines_of(text)) {
            if (line.size() > 63) line.resize(63);
            // rfind from position 0 is a starts-with test, so a trailing '\r' does no harm.
            if (line.rfind("shell=phone", 0) == 0) g_shell_choice = 2;
            else if (line.rfind("shell=desktop", 0) == 0) g_shell_choice = 1;
            else if (line.rfind("shell=tablet", 0) == 0) g_shell_choice = 3;
        }
    }
    return g_shell_choice;
}

void act_save_shell_choice(int choice) {
    g_shell_choice = choice;
    const std::string path = config_path("shell.cfg");
    // No choice is stored as no file, which the loader reads back as 0.
    if (choice == 0) {
        unlink(path.c_str());
        return;
    }
    write_file(path, std::string("shell=") + (choice == 2 ? "phone" : choice == 3 ? "tablet" : "desktop") + "\n", 0644);
}

int act_shell_in_use() { return g_shell_in_use; }
void act_shell_in_use_set(int shell) { g_shell_in_use = shell; }

// Changes not yet saved are lost at the next read. Pointers handed out earlier stay valid, because
// the records are refilled in place.
void act_prefs_forget() {
    g_display_loaded = false;
    g_notif_loaded = false;
    g_shell_choice = -1;
}
