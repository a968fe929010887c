// The loop's calls lent to the audio thread, the transmitter and the decode body: each lower part
// takes the loop's table once and refuses another until the loop takes its table back.
#include "daemon/loop/lent_tables.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/log.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/receiver/rx_decode.h"
#include "daemon/tx/transmitter.h"
#include "tests/support/test_log.h"

namespace {

const audio_loop_ops OTHER_AUDIO = {};
const tx_loop_ops OTHER_TX = {};
const rx_worker_ops OTHER_RX = {};

TEST(LentTables, EachLowerPartRefusesAnotherTableWhileTheLoopLendsItsOwn) {
    struct slot {
        const char *name;
        std::function<bool(bool other)> install;  // the other table, else the loop's
        std::function<bool()> empty;
    };
    const slot slots[] = {
        {"audio_loop_ops",
         [](bool o) { return audio_thread_install_loop_ops(o ? &OTHER_AUDIO : &EL_AUDIO_OPS); },
         [] { return audio_thread_install_loop_ops(nullptr); }},
        {"tx_loop_ops", [](bool o) { return transmitter_install_loop_ops(o ? &OTHER_TX : &EL_TX_OPS); },
         [] { return transmitter_install_loop_ops(nullptr); }},
        {"rx_worker_ops",
         [](bool o) { return rx_decode_install_worker_ops(o ? &OTHER_RX : &EL_RX_WORKER_OPS); },
         [] { return rx_decode_install_worker_ops(nullptr); }},
    };
    ASSERT_TRUE(el_lend_tables(true));
    ASSERT_TRUE(el_lend_tables(true));  // the same tables again change nothing
    test_log_take(LOG_ERROR);
    for (const slot &s : slots) {
        EXPECT_FALSE(s.install(true)) << s.name;
        const std::string line = test_log_take(LOG_ERROR);
        EXPECT_NE(line.find("lent_table_refused"), std::string::npos) << line;
        EXPECT_NE(line.find(s.name), std::string::npos) << line;
        EXPECT_TRUE(s.install(false)) << s.name;  // the loop's table is still the one there
    }
    // Once the loop takes its tables back another may come, and the loop's is refused meanwhile.
    ASSERT_TRUE(el_lend_tables(false));
    for (const slot &s : slots) EXPECT_TRUE(s.install(true)) << s.name;
    EXPECT_FALSE(el_lend_tables(true));
    for (const slot &s : slots) EXPECT_TRUE(s.empty()) << s.name;
    EXPECT_TRUE(el_lend_tables(true));
    EXPECT_TRUE(el_lend_tables(false));
}

}  // namespace
