// The MAC's own record on a loop: the counters of ignored events, the decision tables the router
// walks and the executor a test puts in place of the station's own. Made by the MAC (mac_attach,
// or its first use) and handed to the loop, which keeps it without knowing its shape and frees it
// when the loop goes. Loop thread only.
#pragma once
#include <cstdint>

struct event_loop;
struct mac_facts;
struct mac_input;
struct frame_chain_input;
struct frame_chain_result;

constexpr int MAC_IGNORE_ROWS = 160;  // rows 1..159 are counted

// The MAC executor: carries out the action the MAC table chose for an event (open a receive
// session, begin a transmission, answer an RTS, ...) and returns the MAC state actually reached
// (next when all went as planned). Called by mac_route on the loop thread only.
typedef uint32_t (*mac_exec_fn)(event_loop *loop, uint32_t action, uint32_t next, const mac_facts *facts,
                                mac_input *input, void *user);

// The decision tables the router walks: the MAC table and the lane frame-chain table. Both start
// as the station's own tables (daemon/mac, daemon/rules); tests install tables of their own. A null
// entry puts the station's own table back.
struct mac_tables {
    uint32_t (*mac_decide)(uint32_t state, const mac_facts *facts, uint32_t *next, uint32_t *row_id);
    frame_chain_result (*chain_step)(uint32_t state, const frame_chain_input *input);
};

struct mac_record {
    uint32_t ignore_counts[MAC_IGNORE_ROWS];
    uint64_t ignore_since_ms;  // first ignored event since the last flush; 0: none
    mac_exec_fn exec;          // null: the station's own executor over the send side
    void *exec_user;
    mac_tables tables;  // null entries: the station's own tables
    uint32_t gate_salt;  // member salt of the announce gate's last seed
};

// A cleared record, or null when out of memory; freed with mac_record_destroy.
mac_record *mac_record_create();
void mac_record_destroy(mac_record *rec);
// The loop's MAC record, made on first use and handed to the loop, which frees it; null only
// without a loop or memory.
mac_record *mac_record_of(event_loop *loop);

// Puts an executor in place of the station's own (fn null puts the station's own back).
void mac_set_executor(event_loop *loop, mac_exec_fn fn, void *user);
// Runs the executor put in place and gives the state it reached in *reached. False ("no executor")
// when none is: nothing is carried out and *reached is left as it was.
bool mac_exec_installed(event_loop *loop, uint32_t action, uint32_t next, const mac_facts *facts,
                        mac_input *input, uint32_t *reached);
// Installs the decision tables the router walks (null: the station's own again).
void mac_set_tables(event_loop *loop, const mac_tables *tables);
