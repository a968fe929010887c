// The station database tests' fixture: a manager on a fresh file in a temporary folder, logging
// to the history only, and a raw second connection on the same file for checks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/log.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

class StationDbTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        log_init(0);
        log_set_stdout_suppressed(true);
        log_set_level(LOG_SINK_STDOUT, LOG_TRACE);
    }
    void SetUp() override {
        path = dir.file("s.db");
        sm = station_manager_create(path.c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        raw = std::make_unique<RawDb>(path);
    }
    void TearDown() override {
        raw.reset();
        station_manager_destroy(sm);
    }
    TempDir dir;
    std::string path;
    station_manager *sm = nullptr;
    std::unique_ptr<RawDb> raw;
};
