// The serial ports that are present, with what the kernel knows of the USB device behind each
// (product and maker texts, serial number, vendor id, interface number): listing, lookup by name
// with the sibling interface of the same device, the identity that finds a device again after it
// comes back under another name, and a replacement of the same kind. On Linux the listing walks
// the tty class of sysfs and /dev/serial/by-id under the roots below (the USB watch's walk). No
// state between calls; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// One present port (zero-filled before use).
struct rig_port_info {
    char port_path[256];   // the /dev/serial/by-id link when the port has one, else /dev/ttyN
    char port_device[64];  // the device node, /dev/ttyN
    char usb_product[96];
    char usb_maker[64];
    char usb_serial[64];
    char usb_iface[64];  // the interface's own text, empty when it has none
    int32_t usb_iface_num;  // -1 when the port is not an interface of a USB device
    char port_usage[16];    // filled by the port listing command
    uint32_t usb_vid;
    bool port_missing;       // filled by the port listing command
    char usb_permission[15];  // "denied" while the port cannot be read and written, else empty
};

struct rig_port_identity {
    uint32_t stable;  // 1 when the port was found with a USB serial number
    char name[256];
    char serial[256];
    uint32_t vid, pid;
};

// The roots of the system's trees; null or empty takes "/sys" and "/dev". Process-wide, set once
// at start (tests point them at a fixture tree).
void rig_port_set_roots(const char *sys_root, const char *dev_root);
const char *rig_port_sys_root();
const char *rig_port_dev_root();

// Fills at most capacity entries; the count (0 for no entries or capacity).
int rig_port_list(rig_port_info *entries, int capacity);
// Finds name in the list (exact, or the same device by rig_port_same); with iface >= 0 and a place
// for it, also the other interface of the same USB device (same serial and product) with that
// number. Both places are zero-filled first (interface -1). 1 when the name was found.
int rig_port_lookup_in(const rig_port_info *list, int count, const char *name, int iface, rig_port_info *match,
                       rig_port_info *sibling);
int rig_port_lookup(const char *name, int iface, rig_port_info *match, rig_port_info *sibling);
// True when both names are given and equal, or lead to the same file (realpath).
bool rig_port_same(const char *a, const char *b);
// 1 when the port is present and its USB serial number was taken; the identity is filled either way.
int rig_port_capture(const char *name, rig_port_identity *id);
// The present name of the identity's port: a stable identity by its serial number (0 when absent),
// any other by its stored name (always 1). The name is cut to size.
int rig_port_resolve(const rig_port_identity *id, char *out, size_t size);
bool rig_port_is_stable(const rig_port_identity *id);
// The first listed by-id port of the same kind (maker, product and interface, another serial) as
// name, or -1; *count (may be null) gets how many there are. Names outside /dev/serial/by-id have
// no kind.
int rig_port_replacement(const char *name, const rig_port_info *list, int count, int *candidates);
