// The models' one table: every record of the client state is made, each row's table registered
// once (a second registration is refused whole), and every record freed with its pointer cleared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/models.h"
#include "tests/support/test_temp.h"

namespace models_table_test {

namespace {

// Every model pointer of the client state.
std::vector<const void *> records(const client_state *cs) {
    return {cs->compose,   cs->outbox,    cs->stations, cs->messages,  cs->rig,          cs->mailserver,
            cs->release,   cs->meshcore,  cs->map_objects, cs->logbook, cs->accounts,    cs->seats,
            cs->cluster,   cs->beacons,   cs->friends,  cs->audio,     cs->emergency,    cs->nav,
            cs->inet,      cs->notes,     cs->settings, cs->levels,    cs->mixer,        cs->rig_settings,
            cs->station,   cs->rigs,      cs->notifs,   cs->clock,     cs->notices,      cs->mail,
            cs->alerts,    cs->net,       cs->net_objects, cs->selftest, cs->catprofile, cs->wwv,
            cs->snr,       cs->first_run};
}

}  // namespace

TEST(ModelsTable, EveryRecordIsMadeAndFreedWithItsPointerCleared) {
    TestTempDir dir{"zevra-models"};
    setenv("ZEVRA_DATA_DIR", dir.path.c_str(), 1);
    client_state *cs = client_state_create();
    ASSERT_NE(cs, nullptr);
    ASSERT_TRUE(client_models_create(cs));
    const std::vector<const void *> made = records(cs);
    EXPECT_EQ(made.size(), 38u);
    for (size_t i = 0; i < made.size(); i++) EXPECT_NE(made[i], nullptr) << "record " << i;
    client_models_destroy(cs);
    for (const void *p : records(cs)) EXPECT_EQ(p, nullptr);
    client_models_destroy(cs);  // a second time finds nothing to free
    client_state_destroy(cs);
}

TEST(ModelsTable, TheRowsAreRegisteredOnceAndASecondTimeIsRefused) {
    cr_reset();
    EXPECT_TRUE(client_models_register());
    const size_t rows = cr_count();
    EXPECT_GE(rows, 95u);  // no fewer than the models registered before they had one table
    EXPECT_FALSE(client_models_register()) << "every name is taken the second time";
    EXPECT_EQ(cr_count(), rows);
    cr_reset();
}

}  // namespace models_table_test
