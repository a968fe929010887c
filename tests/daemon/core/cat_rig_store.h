// The scripted radio (tools/scripted-radio) stored as the CAT rig of a station that has not
// started yet, for the tests and benchmarks that run a real zevrad keying it. Single-threaded.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_temp.h"

// The radio on port as the rig of the station whose database is data_dir/zevra.db, its rig file
// (the fixture unless given) in the station's own "rigs" folder, with any further settings; false
// when something could not be written.
inline bool cat_rig_store(const std::string &data_dir, const std::string &port, const std::string &rig_file = "",
                          const std::vector<std::pair<std::string, std::string>> &more = {}) {
    mkdir(data_dir.c_str(), 0700);
    mkdir((data_dir + "/rigs").c_str(), 0700);
    const std::string text = rig_file.empty() ? test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR)) : rig_file;
    if (!test_write_file(data_dir + "/rigs/scripted.ini", text)) return false;
    station_manager *sm = station_manager_create((data_dir + "/zevra.db").c_str(), 3600);
    if (!sm) return false;
    std::vector<std::pair<std::string, std::string>> all = {
        {"rig_kind", "omnirig"}, {"rig_ini", "scripted.ini"}, {"rig_device", port}, {"rig_baud", "9600"}};
    all.insert(all.end(), more.begin(), more.end());
    bool ok = true;
    for (const auto &[key, value] : all) ok = ok && station_manager_setting_set(sm, key.c_str(), value.c_str());
    station_manager_destroy(sm);
    return ok;
}
