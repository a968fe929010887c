// The table through which the control interface asks the cluster: one installed at a time, a
// second refused with a line, and the answers of a station in no cluster without one.
#include "daemon/control/control_cluster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/log.h"
#include "daemon/control/control_log.h"
#include "tests/support/test_log.h"

namespace {

std::string g_lines;
void observe(int, const char *text, void *) { g_lines += std::string(text) + "\n"; }

int g_journaled = 0;
int classify_one(zevrad_daemon *, const char *, char *out_id) {
    if (out_id) std::strcpy(out_id, "first");
    return 2;
}
int classify_three(zevrad_daemon *, const char *, char *) { return 3; }
bool always_code(const char *) { return true; }
void journal(zevrad_daemon *, const char *, const char *) { g_journaled++; }

const control_cluster_ops FIRST{
    .classify_member = classify_one, .carries_code = always_code, .setting_journal = journal};
const control_cluster_ops SECOND{.classify_member = classify_three};

struct Observed {
    Observed() {
        g_lines.clear();
        g_journaled = 0;
        ctl_log_set_observer(observe, nullptr);
    }
    ~Observed() {
        ctl_log_set_observer(nullptr, nullptr);
        control_cluster_uninstall(&FIRST);
        control_cluster_uninstall(&SECOND);
    }
};

}  // namespace

TEST(ControlCluster, ASecondTableIsRefusedAndTheFirstKeepsAnswering) {
    Observed o;
    ASSERT_TRUE(control_cluster_install(&FIRST));
    test_log_take(LOG_ERROR);
    EXPECT_FALSE(control_cluster_install(&SECOND));
    const std::string refused = test_log_take(LOG_ERROR);
    EXPECT_NE(refused.find("lent_table_refused"), std::string::npos) << refused;
    EXPECT_NE(refused.find("control_cluster_ops"), std::string::npos) << refused;
    EXPECT_TRUE(control_cluster_install(&FIRST));  // the same table again changes nothing

    char id[17] = "";
    EXPECT_EQ(control_cluster_classify_member(nullptr, "peer", id), 2);
    EXPECT_STREQ(id, "first");
    EXPECT_TRUE(control_cluster_carries_code("{}"));
    control_cluster_setting_journal(nullptr, "k", "v");
    EXPECT_EQ(g_journaled, 1);

    control_cluster_uninstall(&SECOND);  // not the installed one: nothing changes
    EXPECT_EQ(control_cluster_classify_member(nullptr, "peer", id), 2);

    control_cluster_uninstall(&FIRST);
    EXPECT_TRUE(control_cluster_install(&SECOND));  // emptied: the next install is taken
    EXPECT_EQ(control_cluster_classify_member(nullptr, "peer", id), 3);
}

TEST(ControlCluster, WithoutATableTheStationIsInNoCluster) {
    Observed o;
    char id[17] = "stale";
    EXPECT_EQ(control_cluster_classify_member(nullptr, "peer", id), 0);
    EXPECT_STREQ(id, "");
    EXPECT_FALSE(control_cluster_carries_code("{\"command\":\"mailserver_signin_codes\"}"));
    control_cluster_setting_journal(nullptr, "k", "v");  // nothing to call, nothing happens
    EXPECT_EQ(g_journaled, 0);
    EXPECT_TRUE(g_lines.empty()) << g_lines;
}
