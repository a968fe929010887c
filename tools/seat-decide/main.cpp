// zevra-seat-decide: decides one seat event from its packed facts, as the daemon's seat does, and
// prints the deciding and step rows, the actions, the logs with their positions, the why and the
// state after. Reads "EVENT PACKED" from the arguments, or one such pair per line of standard input
// (lines starting with '#' and empty lines are skipped). Exit status 0 when every line decided, 1
// when a line could not be read, 2 for bad usage.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "daemon/nets/seat_table.h"

namespace {

void usage(FILE *out) {
    std::fprintf(out,
                 "usage: zevra-seat-decide EVENT PACKED_FACTS\n"
                 "       zevra-seat-decide < lines of \"EVENT PACKED_FACTS\"\n"
                 "EVENT is a seat event name (tick_gate, tick, anchor ...); PACKED_FACTS is the\n"
                 "version letter followed by one base-36 digit per fact, as the daemon logs it.\n");
}

// One decision printed; false (with a message on standard error) when the input is not usable.
bool decide(const std::string &event_name, const std::string &packed) {
    uint32_t event = 0;
    if (!seat_event_from_name(event_name.c_str(), &event)) {
        std::fprintf(stderr, "unknown seat event \"%s\"\n", event_name.c_str());
        return false;
    }
    seat_facts facts{};
    if (!seat_facts_unpack(packed.c_str(), &facts)) {
        if (seat_facts_other_version(packed.c_str()))
            std::fprintf(stderr, "the facts were packed by another table (version %c, this is %c)\n", packed[0],
                         seat_facts_version());
        else
            std::fprintf(stderr, "the facts text is not %d valid characters\n", SEAT_PACKED_LEN);
        return false;
    }
    seat_outcome o;
    seat_decide(event, &facts, &o);
    std::printf("event %s state %s\n", seat_event_name(event), seat_state_name(o.state_before));
    for (uint32_t t = 0; t < SEAT_TABLE_COUNT; t++)
        if (o.table_row[t]) std::printf("row %s %s\n", seat_table_name(t), seat_row_name(o.table_row[t]));
    for (int i = 0; i < o.step_count; i++) std::printf("step %s\n", seat_row_name(o.steps[i]));
    if (o.no_row) std::printf("no_row %s\n", seat_table_name(o.no_row_table));
    std::printf("order %s %s\n", o.order_yield ? "yield" : "keep", seat_order_reason_name(o.order_reason));
    for (int i = 0; i <= o.action_count; i++) {
        for (int k = 0; k < o.log_count; k++)
            if (o.logs[k].pos == i)
                std::printf("log @%d %s%s%s\n", i, o.logs[k].key, o.logs[k].arg ? " " : "",
                            o.logs[k].arg ? o.logs[k].arg : "");
        if (i < o.action_count) std::printf("action %d %s\n", i, seat_action_name(o.actions[i]));
    }
    std::printf("why %s\n", o.why ? o.why : "-");
    std::printf("after %s\n", seat_state_name(o.state_after));
    std::printf("flags costly=%u keys=%u line_wait=%u claim_kind=%u adopt_kind=%u\n", o.costly, o.keys,
                o.line_wait_row, o.claim_kind, o.adopt_kind);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(
            "zevra-seat-decide: decides one net-control seat event from its packed facts and prints the\n"
            "deciding and step rows, actions, logs, why and the state after (a test tool).\n\n",
            stdout);
        usage(stdout);
        return 0;
    }
    if (argc == 3) return decide(argv[1], argv[2]) ? 0 : 1;
    if (argc != 1) {
        usage(stderr);
        return 2;
    }
    bool ok = true;
    std::string line;
    bool first = true;
    while (std::getline(std::cin, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string event, packed;
        in >> event >> packed;
        if (!first) std::printf("\n");
        first = false;
        if (!decide(event, packed)) ok = false;
    }
    return ok ? 0 : 1;
}
