// The seat replay tool run as a program: a packed facts text from the daemon's decision line gives
// the same deciding row, actions and logs as the table; bad input is refused with a reason.
#include <gtest/gtest.h>

#include <string>

#include "daemon/nets/seat_table.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

namespace {

const std::string kTool = std::string(ZEVRA_BIN_DIR) + "/zevra-seat-decide";

struct ToolRun {
    int code;
    std::string out;
};

// With no input the tool is started directly with args. With input, the text goes into a file that
// sh redirects to the tool's standard input, and args are not passed on. The exec puts the tool in
// the shell's place, so the status waited for is the tool's own. The checks are EXPECT because
// ASSERT needs a function that returns void.
ToolRun run(const std::vector<std::string> &args, const std::string &input = "") {
    TestTempDir dir{"zevra-seat-decide"};
    TestChild c;
    if (input.empty()) {
        EXPECT_TRUE(c.start(kTool, args, dir.path));
    } else {
        const std::string in_path = dir.path + "/in.txt";
        EXPECT_TRUE(test_write_file(in_path, input));
        EXPECT_TRUE(c.start("/bin/sh", {"-c", "exec '" + kTool + "' < '" + in_path + "'"}, dir.path));
    }
    const int code = c.wait_exit();
    return {code, c.output()};
}

// Facts that are not listed stay 0, so a test names just the ones it sets. The buffer has one
// place more than the packed length, for the closing zero.
std::string packed(std::initializer_list<std::pair<seat_fact_id, uint8_t>> values) {
    seat_facts f{};
    for (auto [k, v] : values) f.v[k] = v;
    char text[SEAT_PACKED_LEN + 1];
    seat_facts_pack(&f, text, sizeof text);
    return text;
}

TEST(SeatDecideTool, PrintsTheDecision) {
    const ToolRun r = run({"tick", packed({{SEAT_F_role, 1}, {SEAT_F_layer_on, 1}, {SEAT_F_sent, 1}})});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("row T TC3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("row CA CA8\n"), std::string::npos) << r.out;
    // One joined string checks order and adjacency too: a log carries the number of the action
    // after it, so log @2 stands between action 1 and action 2.
    EXPECT_NE(r.out.find("action 0 SEAT_STAMP\naction 1 OWNER_WRITE\nlog @2 net_owner_known claim\naction 2 KEY_CLAIM\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("log @4 ncv_claimed\naction 4 PUBLISH\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("after anchoring\n"), std::string::npos) << r.out;

    const ToolRun gate = run({"tick_gate", packed({{SEAT_F_role, 2}})});
    EXPECT_NE(gate.out.find("row G G1\n"), std::string::npos) << gate.out;
    EXPECT_NE(gate.out.find("action 0 RESIGN_DISABLED\n"), std::string::npos) << gate.out;
    EXPECT_NE(gate.out.find("why disabled\nafter idle\n"), std::string::npos) << gate.out;
}

TEST(SeatDecideTool, ReadsLinesAndRefusesBadOnes) {
    const std::string zero = packed({});
    // Three bad lines, each with its own fault: an unknown event, a first character changed from L
    // to M, and facts cut to 100 characters. A bad line does not stop the ones after it and the
    // tick_gate line is still decided, but the status is 1.
    const ToolRun r = run({}, "# decisions\n\ntick_gate " + zero + "\nnot_an_event " + zero + "\ntick M" +
                              zero.substr(1) + "\ntick " + zero.substr(0, 100) + "\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("row G G2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unknown seat event \"not_an_event\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("packed by another table (version M, this is L)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not 139 valid characters"), std::string::npos) << r.out;
    // An event without its facts on the command line gives 2, not the 1 of a bad input line.
    EXPECT_EQ(run({"tick"}).code, 2);
}

}  // namespace
