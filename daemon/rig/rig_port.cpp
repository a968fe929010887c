// Port enumeration on Linux: ae_list_serial gives the tty class entries that have hardware behind
// them with their by-id names; the USB watch's walk leads each to its USB device directory, whose
// files (idVendor, idProduct, serial, product, manufacturer) and the interface directory between
// (bInterfaceNumber, interface) give the identity.
#include "daemon/rig/rig_port.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/text.h"
#include "daemon/audio/audio_env.h"
#include "daemon/audio/usb_watch.h"

namespace {

// Upper bound for one walk of the ports. rig_port_list stops here even when the caller's capacity
// is larger, and lookup, capture and resolve do not see a port past the 64th.
constexpr int kLookupPorts = 64;
// Appended to the dev root to build a by-id path, and searched for as a substring in port_kind, so
// names under another root still have a kind.
constexpr const char *kByIdDir = "/serial/by-id/";

std::mutex g_roots_lock;
char g_sys_root[256] = "/sys";
char g_dev_root[256] = "/dev";

// Takes the first line, cut to size - 1 characters. A file that cannot be opened or is empty gives
// false, and the callers then clear the text themselves. A blank line gives true with an empty
// text.
bool read_line(const std::string &path, char *out, size_t size) {
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    const bool ok = std::fgets(out, int(size), f) != nullptr;
    std::fclose(f);
    if (!ok) return false;
    // Without a line end strcspn gives the full length, so this writes over the terminator already
    // there.
    out[std::strcspn(out, "\r\n")] = '\0';
    return true;
}

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The interface directory between a tty's device and its USB device: the nearest directory up
// from the device link that holds bInterfaceNumber.
void read_interface(const std::string &class_entry, rig_port_info *p) {
    char real[PATH_MAX];
    // The link has to be resolved first, because the climb below cuts path text and that only
    // follows real directories. On failure usb_iface_num stays at the -1 set by fill_entry.
    if (!realpath((class_entry + "/device").c_str(), real)) return;
    for (;;) {
        char num[16];
        // The kernel writes this number in hex, so "0a" becomes 10.
        if (read_line(std::string(real) + "/bInterfaceNumber", num, sizeof num)) {
            p->usb_iface_num = int32_t(std::strtol(num, nullptr, 16));
            if (!read_line(std::string(real) + "/interface", p->usb_iface, sizeof p->usb_iface)) p->usb_iface[0] = '\0';
            return;
        }
        // For a ttyUSB0 the link ends in .../1-2:1.0/ttyUSB0, which has no number, and one cut
        // leads to 1-2:1.0, which has. With nothing found the climb ends at the top directory,
        // before the path becomes empty.
        char *slash = std::strrchr(real, '/');
        if (!slash || slash == real) return;
        *slash = '\0';
    }
}

// The USB facts of one tty class entry; false when the port is not on USB. pid may be null.
bool read_usb(const char *node, rig_port_info *p, uint32_t *pid) {
    const std::string entry = std::string(rig_port_sys_root()) + "/class/tty/" + node;
    usb_port usb{};
    // A port that is not on USB returns here with the fields as fill_entry cleared them.
    if (!usbw_resolve_usb(entry.c_str(), &usb)) return false;
    const std::string dir = usb.path;
    char hex[16];
    // Ids are hex text without a prefix, hence base 16. A missing file leaves the id at 0.
    if (read_line(dir + "/idVendor", hex, sizeof hex)) p->usb_vid = uint32_t(std::strtoul(hex, nullptr, 16));
    if (pid && read_line(dir + "/idProduct", hex, sizeof hex)) *pid = uint32_t(std::strtoul(hex, nullptr, 16));
    if (!read_line(dir + "/serial", p->usb_serial, sizeof p->usb_serial)) p->usb_serial[0] = '\0';
    if (!read_line(dir + "/product", p->usb_product, sizeof p->usb_product)) p->usb_product[0] = '\0';
    if (!read_line(dir + "/manufacturer", p->usb_maker, sizeof p->usb_maker)) p->usb_maker[0] = '\0';
    read_interface(entry, p);
    return true;
}

// The order matters: the record is cleared first, port_device is built before port_path falls back
// on it, and permission is tested on the finished device path. The result of read_usb is not
// needed, since a port without USB stays in the list with an empty serial.
void fill_entry(const ae_serial_port &port, rig_port_info *p, uint32_t *pid) {
    std::memset(p, 0, sizeof *p);
    p->usb_iface_num = -1;
    const char *node = base_name(port.path);
    const std::string dev = rig_port_dev_root();
    text_copy(p->port_device, sizeof p->port_device, (dev + "/" + node).c_str());
    text_copy(p->port_path, sizeof p->port_path, port.id[0] ? (dev + kByIdDir + port.id).c_str() : p->port_device);
    read_usb(node, p, pid);
    // Also gives "denied" when the node does not exist, as access fails then too. It tests the
    // real user id of the process, not the effective one.
    if (access(p->port_device, R_OK | W_OK) != 0) text_copy(p->usb_permission, sizeof p->usb_permission, "denied");
}

// Walks the present ports; fn(entry, pid) returns false to stop.
template <typename Fn>
void each_port(Fn fn) {
    ae_roots roots;
    // These strings own the text that roots points to, so they have to live until ae_list_serial
    // has returned.
    const std::string sys = rig_port_sys_root(), dev = rig_port_dev_root();
    roots.sys = sys.c_str();
    roots.dev = dev.c_str();
    auto ports = std::make_unique<ae_serial_port[]>(kLookupPorts);
    const int n = ae_list_serial(&roots, ports.get(), kLookupPorts);
    for (int i = 0; i < n; i++) {
        rig_port_info p;
        uint32_t pid = 0;
        fill_entry(ports[i], &p, &pid);
        // The entry is rebuilt on the next turn, so fn must copy what it wants to keep. Stopping
        // early also spares the sysfs reads for the remaining ports.
        if (!fn(p, pid)) return;
    }
}

// A user may give /dev/ttyUSB0 while the entry carries its by-id link; both resolve to the same
// node, so either name finds the port.
bool entry_is(const rig_port_info &p, const char *name) {
    return std::strcmp(p.port_path, name) == 0 || rig_port_same(p.port_path, name) || rig_port_same(p.port_device, name);
}

// The kind of a by-id name: the text after the prefix with its serial part taken out (up to and
// including the last "_", then "|", then from the first "-" after it). False when it has none.
bool port_kind(const char *name, std::string *kind) {
    // Example: /dev/serial/by-id/usb-Maker_Product_A1B2-if00-port0 gives
    // "usb-Maker_Product_|-if00-port0", so the same product with another serial compares equal
    // while another interface does not.
    const char *by_id = std::strstr(name, kByIdDir);
    if (!by_id) return false;
    const char *rest = by_id + std::strlen(kByIdDir);
    const char *under = std::strrchr(rest, '_');
    if (!under || !under[1]) return false;
    const char *dash = std::strchr(under + 1, '-');
    if (!dash || dash == under + 1) return false;
    *kind = std::string(rest, size_t(under + 1 - rest)) + "|" + dash;
    // The string is already filled at this point, so callers must go by the result and not by
    // whether kind is empty.
    return kind->size() <= 263;
}

}  // namespace

void rig_port_set_roots(const char *sys_root, const char *dev_root) {
    std::lock_guard<std::mutex> hold(g_roots_lock);
    text_copy(g_sys_root, sizeof g_sys_root, sys_root && sys_root[0] ? sys_root : "/sys");
    text_copy(g_dev_root, sizeof g_dev_root, dev_root && dev_root[0] ? dev_root : "/dev");
}

const char *rig_port_sys_root() { return g_sys_root; }
const char *rig_port_dev_root() { return g_dev_root; }

int rig_port_list(rig_port_info *entries, int capacity) {
    if (!entries || capacity <= 0) return 0;
    int n = 0;
    each_port([&](const rig_port_info &p, uint32_t) {
        // Writing before the test is sound because capacity is at least 1 here; the walk stops as
        // soon as the last place is taken.
        entries[n++] = p;
        return n < capacity;
    });
    return n;
}

int rig_port_lookup_in(const rig_port_info *list, int count, const char *name, int iface, rig_port_info *match,
                       rig_port_info *sibling) {
    // Cleared before the arguments are checked, so the caller finds defined contents after a 0 as
    // well.
    for (rig_port_info *out : {match, sibling}) {
        if (!out) continue;
        std::memset(out, 0, sizeof *out);
        out->usb_iface_num = -1;
    }
    if (!list || !name || !name[0]) return 0;
    for (int i = 0; i < count; i++) {
        const rig_port_info &p = list[i];
        if (!entry_is(p, name)) continue;
        if (match) *match = p;
        // Without a serial there is nothing to tie two ports to one device: two unrelated ports
        // with empty serials would compare equal.
        if (sibling && iface >= 0 && p.usb_serial[0]) {
            for (int k = 0; k < count; k++) {
                const rig_port_info &s = list[k];
                // The matched port is not its own sibling, so asking for its own interface number
                // normally leaves sibling cleared.
                if (k == i || s.usb_iface_num != iface) continue;
                if (std::strcmp(s.usb_serial, p.usb_serial) == 0 && std::strcmp(s.usb_product, p.usb_product) == 0) {
                    *sibling = s;
                    break;
                }
            }
        }
        // Also 1 when no sibling was found; the caller tells by the sibling's usb_iface_num still
        // being -1.
        return 1;
    }
    return 0;
}

int rig_port_lookup(const char *name, int iface, rig_port_info *match, rig_port_info *sibling) {
    auto list = std::make_unique<rig_port_info[]>(kLookupPorts);
    // Match and sibling come from one snapshot, so a port plugged in between cannot split the
    // pair.
    const int n = rig_port_list(list.get(), kLookupPorts);
    return rig_port_lookup_in(list.get(), n, name, iface, match, sibling);
}

bool rig_port_same(const char *a, const char *b) {
    if (!a || !b || !a[0] || !b[0]) return false;
    // Equal names match even when the device is unplugged, where realpath would fail.
    if (std::strcmp(a, b) == 0) return true;
    char ra[PATH_MAX], rb[PATH_MAX];
    return realpath(a, ra) && realpath(b, rb) && std::strcmp(ra, rb) == 0;
}

int rig_port_capture(const char *name, rig_port_identity *id) {
    if (!id) return 0;
    std::memset(id, 0, sizeof *id);
    text_copy(id->name, sizeof id->name, name);
    if (!name || !name[0]) return 0;
    each_port([&](const rig_port_info &p, uint32_t pid) {
        if (!entry_is(p, name)) return true;
        // A port that is present but has no serial leaves stable at 0, and the result is 0
        // although the name is kept.
        if (p.usb_serial[0]) {
            id->stable = 1;
            id->vid = p.usb_vid;
            id->pid = pid;
            text_copy(id->serial, sizeof id->serial, p.usb_serial);
        }
        return false;
    });
    return int(id->stable);
}

int rig_port_resolve(const rig_port_identity *id, char *out, size_t size) {
    if (!id || !out || size == 0) return 0;
    // The stored name is handed back without a look at whether the port is present.
    if (!rig_port_is_stable(id)) {
        text_copy(out, size, id->name);
        return 1;
    }
    int found = 0;
    each_port([&](const rig_port_info &p, uint32_t) {
        // A stable identity has a non-empty serial, so ports without one cannot match. When none
        // matches, out keeps what the caller had in it.
        if (std::strcmp(p.usb_serial, id->serial) != 0) return true;
        text_copy(out, size, p.port_path);
        found = 1;
        return false;
    });
    return found;
}

bool rig_port_is_stable(const rig_port_identity *id) { return id && id->stable == 1 && id->serial[0]; }

int rig_port_replacement(const char *name, const rig_port_info *list, int count, int *candidates) {
    // Set before the early return, so the caller reads 0 and not an old count when name has no
    // kind.
    if (candidates) *candidates = 0;
    std::string kind;
    if (!name || !list || !port_kind(name, &kind)) return -1;
    int first = -1, n = 0;
    for (int i = 0; i < count; i++) {
        std::string other;
        if (std::strcmp(list[i].port_path, name) == 0 || !port_kind(list[i].port_path, &other) || other != kind)
            continue;
        if (first < 0) first = i;
        n++;
    }
    if (candidates) *candidates = n;
    return first;
}
