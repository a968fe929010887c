// The CAT profile's two report files, a text for people and a JSON object for programs, written
// into one folder when a profile ends: the station, the radio, the rig file, the port, the speed,
// the times, how it ended, the transmit-flag times, the counts, the problems, every step with its
// exchange on the wire and the rig file's command lines. Every text is cleaned of control
// sequences and the USB serial numbers of the port are left out unless the operator keeps them.
// Called on the rig thread by the owner of the profile hook when the run ended; no state is kept.
#pragma once

#include <cstddef>
#include <string>

struct rig_profile;

// What the caller adds to a report; every text may be null.
struct rig_profile_report_info {
    const char *station = nullptr;         // the station's callsign
    const char *zevra_version = nullptr;   // "<version> (<revision>)" or "development build"
    const char *rig_file_where = nullptr;  // where the rig file comes from, in words
    const char *rig_path = nullptr;        // the rig file's full path, whose lines are quoted
    const char *usb_serial = nullptr;      // the CAT port's USB serial number as enumerated
    bool include_usb_serial = false;       // keep serial numbers in the reports
};

// Writes "<folder>/cat_profile_<rig>_<UTC start>Z.txt" and ".json" (folder null or empty: "."),
// each through a side file that is synced and renamed over the old one; stores both paths in the
// profile. True when both were written; a failure is logged and leaves the paths empty.
bool rig_profile_report_write(rig_profile *p, const char *folder, const rig_profile_report_info *info);

// The whole report built in memory: false when memory ran out (out is then empty).
bool rig_profile_report_text(const rig_profile *p, const rig_profile_report_info *info, std::string *out);
bool rig_profile_report_json(const rig_profile *p, const rig_profile_report_info *info, std::string *out);

// The report files' name without folder or extension.
void rig_profile_report_base(const rig_profile *p, char *buf, size_t size);
// The port as both reports show it: its serial numbers replaced unless include is set.
void rig_profile_report_port(const char *port, const char *usb_serial, bool include, char *buf, size_t size);
