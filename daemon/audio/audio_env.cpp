// The audio environment report on Linux: sysfs for serial ports, USB devices and sound cards,
// /dev/serial/by-id for port names, /proc for running programs and for the holders of PCM nodes.
#include "daemon/audio/audio_env.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "daemon/audio/report_json.h"

namespace {

// One way to recognise a program. The pattern must be lower case, because ae_known_program lowers
// the name before comparing; prefix accepts any name that begins with the pattern.
struct known_row {
    const char *pattern;
    const char *name;
    bool prefix;
};

// The first matching row wins. Several patterns may share a name, which makes ae_scan_programs
// count them as one program, as with js8 and js8call. Short patterns such as pat need the exact
// match, or unrelated names that begin with the same letters would be reported.
constexpr known_row kKnown[] = {
    {.pattern = "rigctld", .name = "rigctld", .prefix = false},
    {.pattern = "rigctl", .name = "rigctl", .prefix = false},
    {.pattern = "rigctlcom", .name = "rigctlcom", .prefix = false},
    {.pattern = "rotctld", .name = "rotctld", .prefix = false},
    {.pattern = "flrig", .name = "flrig", .prefix = false},
    {.pattern = "fldigi", .name = "fldigi", .prefix = false},
    {.pattern = "flmsg", .name = "flmsg", .prefix = false},
    {.pattern = "wsjtx", .name = "wsjtx", .prefix = false},
    {.pattern = "jt9", .name = "jt9", .prefix = false},
    {.pattern = "wsprd", .name = "wsprd", .prefix = false},
    {.pattern = "jtdx", .name = "jtdx", .prefix = false},
    {.pattern = "js8call", .name = "js8call", .prefix = false},
    {.pattern = "js8", .name = "js8call", .prefix = false},
    {.pattern = "direwolf", .name = "direwolf", .prefix = false},
    {.pattern = "ardopc", .name = "ardop", .prefix = false},
    {.pattern = "ardopcf", .name = "ardop", .prefix = false},
    {.pattern = "ardop", .name = "ardop", .prefix = false},
    {.pattern = "vara", .name = "vara", .prefix = true},
    {.pattern = "pat", .name = "pat", .prefix = false},
    {.pattern = "rms express", .name = "winlink express", .prefix = true},
    {.pattern = "winlink", .name = "winlink express", .prefix = true},
    {.pattern = "gridtracker", .name = "gridtracker", .prefix = false},
    {.pattern = "gqrx", .name = "gqrx", .prefix = false},
    {.pattern = "sdrpp", .name = "sdrpp", .prefix = false},
    {.pattern = "sdrangel", .name = "sdrangel", .prefix = false},
    {.pattern = "cqrlog", .name = "cqrlog", .prefix = false},
    {.pattern = "qsstv", .name = "qsstv", .prefix = false},
    {.pattern = "freedv", .name = "freedv", .prefix = false},
    {.pattern = "linbpq", .name = "linbpq", .prefix = false},
    {.pattern = "pulseaudio", .name = "pulseaudio", .prefix = false},
    {.pattern = "pipewire", .name = "pipewire", .prefix = false},
    {.pattern = "pipewire-pulse", .name = "pipewire-pulse", .prefix = false},
    {.pattern = "wireplumber", .name = "wireplumber", .prefix = false},
    {.pattern = "jackd", .name = "jackd", .prefix = false},
    {.pattern = "jackdbus", .name = "jackd", .prefix = false},
};

// Holds names from the name column of kKnown, not patterns: jackdbus is covered because its row
// maps it to jackd.
constexpr const char *kSoundServers[] = {"pulseaudio", "pipewire", "pipewire-pulse", "wireplumber", "jackd"};

// An empty root counts as unset, just like NULL.
const char *root_or(const char *root, const char *def) { return root && root[0] ? root : def; }

// The first line of a small file, without its line end; false when it cannot be read.
bool read_line(const char *path, char *out, size_t size) {
    FILE *f = std::fopen(path, "r");
    if (!f) return false;
    // A line longer than the buffer is cut to size - 1 characters. On failure out has no
    // dependable content, so callers that go on to use the buffer empty it themselves.
    const bool ok = std::fgets(out, static_cast<int>(size), f) != nullptr;
    std::fclose(f);
    if (!ok) return false;
    out[std::strcspn(out, "\r\n")] = '\0';
    return true;
}

// Picks the process folders out of /proc, whose names are process ids. An empty string is not a
// number.
bool all_digits(const char *s) {
    if (!*s) return false;
    for (; *s; s++)
        if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    return true;
}

// Returns a pointer into path, so the result lasts only as long as that string does.
const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Calls fn with the name of each entry of a folder (dot entries skipped) until fn returns false.
template <typename Fn>
void each_entry(const std::string &dir, Fn fn) {
    DIR *d = opendir(dir.c_str());
    // A folder that is missing or may not be read simply has no entries; callers get no error and
    // report an empty list.
    if (!d) return;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (!fn(e->d_name)) break;
    }
    closedir(d);
}

// The target of a symbolic link; empty when it is none.
std::string link_target(const std::string &path) {
    char target[PATH_MAX];
    // readlink does not terminate what it writes, so the string is built from the returned length.
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return "";
    return std::string(target, static_cast<size_t>(n));
}

// The by-id name whose link leads to the device node name, or false.
bool by_id_name(const char *dev_root, const char *node, char *out, size_t size) {
    const std::string dir = std::string(dev_root) + "/serial/by-id";
    bool found = false;
    each_entry(dir, [&](const char *name) {
        // Only the last path component is compared, since these links are usually relative:
        // ../../ttyUSB0 matches the node ttyUSB0. The temporary string lives until the comparison
        // is done.
        if (std::strcmp(base_name(link_target(dir + "/" + name).c_str()), node) != 0) return true;
        text_copy(out, size, name);
        found = true;
        return false;
    });
    return found;
}

// The canonical name of a process: its comm, else its executable's file name.
const char *process_program(const std::string &proc_dir, char *comm, size_t size) {
    comm[0] = '\0';
    if (read_line((proc_dir + "/comm").c_str(), comm, size))
        if (const char *known = ae_known_program(comm)) return known;
    // Reached when comm is unreadable and also when it is no known name. The kernel cuts comm to
    // 15 characters, while the link gives the whole file name. Another user's link may be
    // unreadable, and then the process stays unknown.
    const std::string exe = link_target(proc_dir + "/exe");
    return exe.empty() ? nullptr : ae_known_program(base_name(exe.c_str()));
}

}  // namespace

// Lowers the name, drops a final .exe and looks it up: WSJTX.EXE becomes wsjtx.exe, then wsjtx.
// The result points into kKnown, so it stays valid and must not be freed; NULL means not known.
const char *ae_known_program(const char *executable) {
    if (!executable) return nullptr;
    char name[48];
    size_t n = 0;
    // Only the first 47 characters are kept, which leaves room for the terminator.
    for (; executable[n] && n < sizeof name - 1; n++)
        name[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(executable[n])));
    name[n] = '\0';
    // The length test keeps the index from going below zero and leaves a bare .exe as it is.
    if (n > 4 && std::strcmp(name + n - 4, ".exe") == 0) name[n - 4] = '\0';
    for (const known_row &r : kKnown) {
        if (r.prefix ? std::strncmp(name, r.pattern, std::strlen(r.pattern)) == 0 : std::strcmp(name, r.pattern) == 0)
            return r.name;
    }
    return nullptr;
}

bool ae_is_sound_server(const char *canonical) {
    if (!canonical) return false;
    for (const char *s : kSoundServers)
        if (std::strcmp(s, canonical) == 0) return true;
    return false;
}

int ae_list_serial(const ae_roots *roots, ae_serial_port *out, int capacity) {
    // At least one free slot is required here because the callback fills a slot first and compares
    // n with capacity afterwards. The other listings that write this way rely on the same check.
    if (!out || capacity < 1) return 0;
    const std::string dir = std::string(root_or(roots ? roots->sys : nullptr, "/sys")) + "/class/tty";
    const char *dev = root_or(roots ? roots->dev : nullptr, "/dev");
    int n = 0;
    each_entry(dir, [&](const char *name) {
        // Ports with hardware behind them have a device link; consoles and ptys do not.
        if (access((dir + "/" + name + "/device").c_str(), F_OK) != 0) return true;
        ae_serial_port &p = out[n++];
        // The reported path starts with /dev/ even when roots names another device folder; that
        // root serves only the by-id lookup.
        text_copy(p.path, sizeof p.path, (std::string("/dev/") + name).c_str());
        if (!by_id_name(dev, name, p.id, sizeof p.id)) p.id[0] = '\0';
        return n < capacity;
    });
    return n;
}

// Gives one row per program name, not per process. If wsjtx runs as 900, 1200 and 850, in whatever
// order they are read, the row shows pid 850 and count 3.
int ae_scan_programs(const char *proc_root, ae_program *out, int capacity) {
    if (!out || capacity < 1) return 0;
    const std::string proc = root_or(proc_root, "/proc");
    int n = 0;
    each_entry(proc, [&](const char *entry) {
        if (!all_digits(entry)) return true;
        char comm[64];
        const char *name = process_program(proc + "/" + entry, comm, sizeof comm);
        if (!name) return true;
        const int pid = std::atoi(entry);
        int i = 0;
        while (i < n && std::strcmp(out[i].name, name) != 0) i++;
        if (i < n) {
            out[i].count++;
            if (pid < out[i].pid) out[i].pid = pid;  // the first process: the lowest id
        } else if (n < capacity) {
            text_copy(out[n].name, sizeof out[n].name, name);
            out[n].pid = pid;
            out[n].count = 1;
            n++;
        }
        // The walk goes on when the list is full, so that further processes of programs already
        // listed still reach their count and lowest pid.
        return true;
    });
    return n;
}

int ae_list_usb(const char *sys_root, ae_usb_device *out, int capacity) {
    if (!out || capacity < 1) return 0;
    const std::string dir = std::string(root_or(sys_root, "/sys")) + "/bus/usb/devices";
    int n = 0;
    each_entry(dir, [&](const char *name) {
        const std::string dev_dir = dir + "/" + name;
        char vendor[16], product[16];
        if (!read_line((dev_dir + "/idVendor").c_str(), vendor, sizeof vendor)) return true;  // interfaces have no ids
        if (!read_line((dev_dir + "/idProduct").c_str(), product, sizeof product)) return true;
        // A slot is taken only after both ids were read, so an entry that is passed over leaves no
        // half-filled row.
        ae_usb_device &u = out[n++];
        // The precision limits each id to four characters: abcd and 1234 give abcd:1234.
        std::snprintf(u.id, sizeof u.id, "%.4s:%.4s", vendor, product);
        if (!read_line((dev_dir + "/product").c_str(), u.description, sizeof u.description)) u.description[0] = '\0';
        return n < capacity;
    });
    return n;
}

// Follows each process's open descriptors and keeps those whose link leads to a PCM node, such as
// /dev/snd/pcmC0D0p. There is one row per descriptor, so a process with capture and playback open
// appears twice.
int ae_scan_holders(const ae_roots *roots, ae_holder *out, int capacity) {
    if (!out || capacity < 1) return 0;
    const std::string proc = root_or(roots ? roots->proc : nullptr, "/proc");
    const std::string pcm_prefix = std::string(root_or(roots ? roots->dev : nullptr, "/dev")) + "/snd/pcm";
    int n = 0;
    each_entry(proc, [&](const char *entry) {
        if (!all_digits(entry)) return true;
        const std::string fd_dir = proc + "/" + entry + "/fd";  // unreadable for another user's process
        each_entry(fd_dir, [&](const char *fd) {
            const std::string target = link_target(fd_dir + "/" + fd);
            // Comparing the first pcm_prefix.size() characters is a prefix test; a shorter target,
            // or the empty one of an unreadable link, does not match.
            if (target.compare(0, pcm_prefix.size(), pcm_prefix) != 0) return true;
            ae_holder &h = out[n++];
            h.pid = std::atoi(entry);
            text_copy(h.device, sizeof h.device, base_name(target.c_str()));
            if (!read_line((proc + "/" + entry + "/comm").c_str(), h.name, sizeof h.name)) h.name[0] = '\0';
            return n < capacity;
        });
        // The return inside the inner walk ends only that process's descriptors. This one stops
        // the outer walk, without which the next process would write past the end of out.
        return n < capacity;
    });
    return n;
}

int ae_alsa_nodes(const char *sys_root, ae_sound_card *out, int capacity) {
    if (!out || capacity < 1) return 0;
    const std::string dir = std::string(root_or(sys_root, "/sys")) + "/class/sound";
    int n = 0;
    each_entry(dir, [&](const char *name) {
        // The sound class folder also lists control and PCM nodes; only the card entries carry the
        // id read below.
        if (std::strncmp(name, "card", 4) != 0) return true;
        ae_sound_card &c = out[n++];
        text_copy(c.card, sizeof c.card, name);
        if (!read_line((dir + "/" + name + "/id").c_str(), c.id, sizeof c.id)) c.id[0] = '\0';
        return n < capacity;
    });
    return n;
}

// Runs each scan in turn and writes its rows as one member of the JSON object being built. Nothing
// is cached, so each call reads sysfs and /proc again.
void ae_render_environment(json_builder *b, const ae_roots *roots, const char *rig_device) {
    (void)rig_device;
    if (!b) return;
    // Stands in for a NULL roots, so the code below can read its members; each is NULL and selects
    // the system folder.
    const ae_roots none{};
    if (!roots) roots = &none;

    // The fixed arrays bound the report: a seventeenth device, port, holder or card is left out
    // without a mark in the JSON.
    ae_usb_device usb[16];
    const int n_usb = ae_list_usb(roots->sys, usb, 16);
    rj_open(b, "usb", '[');
    for (int i = 0; i < n_usb; i++) {
        rj_open(b, nullptr, '{');
        rj_str(b, "id", usb[i].id);
        rj_str(b, "description", usb[i].description);
        rj_close(b, '}');
    }
    rj_close(b, ']');
    // Written whether or not a device was found, so it does not tell an empty list from an
    // unreadable folder.
    rj_bool(b, "usb_collected", true);

    ae_serial_port ports[16];
    const int n_ports = ae_list_serial(roots, ports, 16);
    rj_open(b, "serial", '[');
    for (int i = 0; i < n_ports; i++) {
        rj_open(b, nullptr, '{');
        rj_str(b, "path", ports[i].path);
        // The member is left out, not written empty, when no by-id link leads to the port.
        if (ports[i].id[0]) rj_str(b, "by_id", ports[i].id);
        rj_close(b, '}');
    }
    rj_close(b, ']');

    ae_holder holders[16];
    const int n_holders = ae_scan_holders(roots, holders, 16);
    rj_open(b, "holders", '[');
    for (int i = 0; i < n_holders; i++) {
        rj_open(b, nullptr, '{');
        rj_int(b, "pid", holders[i].pid);
        rj_str(b, "name", holders[i].name);
        rj_str(b, "device", holders[i].device);
        rj_close(b, '}');
    }
    rj_close(b, ']');
    rj_bool(b, "holders_collected", true);

    // The table yields 30 different names and each takes one row, so 40 rows are enough; keep this
    // above the number of names when adding to kKnown.
    ae_program programs[40];
    const int n_programs = ae_scan_programs(roots->proc, programs, 40);
    rj_open(b, "programs", '[');
    for (int i = 0; i < n_programs; i++) {
        rj_open(b, nullptr, '{');
        rj_str(b, "name", programs[i].name);
        rj_int(b, "pid", programs[i].pid);
        rj_int(b, "count", programs[i].count);
        // Works on the name already mapped by the table, which is the form ae_is_sound_server
        // expects.
        rj_bool(b, "sound_server", ae_is_sound_server(programs[i].name));
        rj_close(b, '}');
    }
    rj_close(b, ']');

    ae_sound_card cards[16];
    const int n_cards = ae_alsa_nodes(roots->sys, cards, 16);
    rj_open(b, "audio_libs", '{');
    rj_open(b, "alsa_cards", '[');
    for (int i = 0; i < n_cards; i++) {
        rj_open(b, nullptr, '{');
        rj_str(b, "card", cards[i].card);
        rj_str(b, "id", cards[i].id);
        rj_close(b, '}');
    }
    rj_close(b, ']');
    rj_close(b, '}');
}
