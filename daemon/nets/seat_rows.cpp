// The seat table. Rows stand in walk order (id order, except A57 before A56); each names the
// terms it requires and forbids, its actions and logs, and the codes the walk reads.
#include "daemon/nets/seat_rows.h"

// clang-format off
const seat_row SEAT_ROWS[SEAT_ROW_COUNT] = {
    {.id = 1, .table = SEAT_TABLE_G, .forb = {9, 1}, .acts = {SEAT_A_RESIGN_DISABLED}, .next = 1, .why = "disabled"},  // G1
    {.id = 2, .table = SEAT_TABLE_G, .req = {54, 65}, .forb = {9}, .acts = {SEAT_A_DECIDE_REPEAT_TICK}},  // G1b
    {.id = 3, .table = SEAT_TABLE_G, .forb = {9}},  // G2
    {.id = 4, .table = SEAT_TABLE_G, .req = {13}, .acts = {SEAT_A_BOOT_CLOCK, SEAT_A_DECIDE_REPEAT_TICK, SEAT_A_DECIDE_TICK}},  // G3
    {.id = 5, .table = SEAT_TABLE_G, .acts = {SEAT_A_DECIDE_REPEAT_TICK, SEAT_A_DECIDE_TICK}},  // G4
    {.id = 6, .table = SEAT_TABLE_RT, .forb = {54}},  // RT0
    {.id = 7, .table = SEAT_TABLE_RT, .req = {65, 7}, .acts = {SEAT_A_REPEAT_CANCEL}, .log1 = {"ncv_repeat_skipped", "superseded", 0}},  // RTC0
    {.id = 8, .table = SEAT_TABLE_RT, .req = {65, 58}, .acts = {SEAT_A_REPEAT_STAMP}},  // RTC1
    {.id = 9, .table = SEAT_TABLE_RT, .req = {65}, .forb = {59}, .acts = {SEAT_A_REPEAT_STAMP, SEAT_A_REPEAT_COUNT}},  // RTC2
    {.id = 10, .table = SEAT_TABLE_RT, .req = {65}, .acts = {SEAT_A_REPEAT_STAMP, SEAT_A_REPEAT_DONE, SEAT_A_KEY_REPEAT_CLOSING}, .log1 = {"tx_heartbeat_repeat", nullptr, 3}},  // RTC3
    {.id = 11, .table = SEAT_TABLE_RT, .forb = {11}, .acts = {SEAT_A_REPEAT_CANCEL}, .log1 = {"ncv_repeat_skipped", "no_net", 0}},  // RT1a
    {.id = 12, .table = SEAT_TABLE_RT, .forb = {1}, .acts = {SEAT_A_REPEAT_CANCEL}, .log1 = {"ncv_repeat_skipped", "not_silent", 0}},  // RT1b
    {.id = 13, .table = SEAT_TABLE_RT, .forb = {7}, .acts = {SEAT_A_REPEAT_CANCEL}, .log1 = {"ncv_repeat_skipped", "no_nc", 0}},  // RT1c
    {.id = 14, .table = SEAT_TABLE_RT, .req = {8}, .acts = {SEAT_A_REPEAT_CANCEL}, .log1 = {"ncv_repeat_skipped", "via", 0}},  // RT1d
    {.id = 15, .table = SEAT_TABLE_RT, .forb = {57}, .acts = {SEAT_A_REPEAT_CANCEL}, .log1 = {"ncv_repeat_skipped", "no_anchor", 0}},  // RT1e
    {.id = 16, .table = SEAT_TABLE_RT, .req = {58}, .acts = {SEAT_A_REPEAT_STAMP}},  // RT2
    {.id = 17, .table = SEAT_TABLE_RT, .forb = {59}, .acts = {SEAT_A_REPEAT_STAMP, SEAT_A_REPEAT_COUNT}},  // RT3
    {.id = 18, .table = SEAT_TABLE_RT, .forb = {60}, .acts = {SEAT_A_REPEAT_STAMP, SEAT_A_REPEAT_DONE}, .log1 = {"ncv_repeat_skipped", "no_number", 2}},  // RT4
    {.id = 19, .table = SEAT_TABLE_RT, .req = {29, 55}, .acts = {SEAT_A_REPEAT_STAMP, SEAT_A_REPEAT_DONE, SEAT_A_KEY_REPEAT, SEAT_A_EDGE_ADD_CLAIM, SEAT_A_RCLOCK_ARM}, .log1 = {"tx_heartbeat_repeat", nullptr, 3}},  // RT5c
    {.id = 20, .table = SEAT_TABLE_RT, .acts = {SEAT_A_REPEAT_STAMP, SEAT_A_REPEAT_DONE, SEAT_A_KEY_REPEAT}, .log1 = {"tx_heartbeat_repeat", nullptr, 3}},  // RT5e
    {.id = 21, .table = SEAT_TABLE_T, .req = {1, 10}},  // TS1
    {.id = 22, .table = SEAT_TABLE_T, .req = {1, 14, 15}},  // TS2
    {.id = 23, .table = SEAT_TABLE_T, .step = 1, .req = {1, 14}, .acts = {SEAT_A_RCLOCK_CLEAR}, .log1 = {"ncv_repeat_clock", "expired", 0}},  // TS2s
    {.id = 24, .table = SEAT_TABLE_T, .req = {1, 134}},  // TS16
    {.id = 25, .table = SEAT_TABLE_T, .req = {1, 125, 140}, .forb = {120, 19}, .acts = {SEAT_A_VOLUNTEER_ARM}, .log1 = {"net_volunteer", nullptr, 1}, .next = 2},  // TS17
    {.id = 26, .table = SEAT_TABLE_T, .req = {1, 125}, .forb = {126}},  // TS3
    {.id = 27, .table = SEAT_TABLE_T, .req = {1, 126}, .acts = {SEAT_A_PRESENCE_LOGGED}, .log1 = {"ncv_claim_held_nc_heard", nullptr, 1}},  // TS10a
    {.id = 28, .table = SEAT_TABLE_T, .req = {1, 16}},  // TS4
    {.id = 29, .table = SEAT_TABLE_T, .req = {1, 17, 18}, .acts = {SEAT_A_SA_CONSUME, SEAT_A_REDISPATCH_SET_ASIDE}, .log1 = {"ncv_follow_set_aside", nullptr, 1}},  // TS5
    {.id = 30, .table = SEAT_TABLE_T, .step = 1, .req = {1, 17}, .acts = {SEAT_A_SA_CONSUME}, .log1 = {"ncv_set_aside_withdrawn", nullptr, 0}},  // TS5s
    {.id = 31, .table = SEAT_TABLE_T, .req = {1, 11}, .forb = {12}},  // TS6
    {.id = 32, .table = SEAT_TABLE_T, .req = {1, 11, 19}},  // TS7
    {.id = 33, .table = SEAT_TABLE_T, .req = {1}, .forb = {11}},  // TS11
    {.id = 34, .table = SEAT_TABLE_T, .req = {1, 21}},  // TS12
    {.id = 35, .table = SEAT_TABLE_T, .step = 1, .req = {1}, .acts = {SEAT_A_SCORE_STAMP}},  // TS12s
    {.id = 36, .table = SEAT_TABLE_T, .step = 1, .req = {1, 22}, .acts = {SEAT_A_SUCCESSOR_EXPIRE}},  // TS12e
    {.id = 37, .table = SEAT_TABLE_T, .step = 1, .req = {1, 26, 23}, .forb = {25}, .log1 = {"ncv_successor_over_floor", "successor", 0}},  // TS13a
    {.id = 38, .table = SEAT_TABLE_T, .step = 1, .req = {1, 26}, .forb = {25, 23}, .log1 = {"ncv_successor_over_floor", "alternate", 0}},  // TS13b
    {.id = 39, .table = SEAT_TABLE_T, .req = {1, 27}, .forb = {25, 26}, .acts = {SEAT_A_INELIG_STAMP}, .log1 = {"ncv_member_ineligible", nullptr, 1}},  // TS14a
    {.id = 40, .table = SEAT_TABLE_T, .req = {1}, .forb = {25, 26}},  // TS14b
    {.id = 41, .table = SEAT_TABLE_T, .req = {1}, .acts = {SEAT_A_CLAIM_ARM}, .log1 = {"ncv_candidate", nullptr, 1}, .next = 2, .extra = 3},  // TS15
    {.id = 42, .table = SEAT_TABLE_T, .req = {2, 28}},  // TC1
    {.id = 43, .table = SEAT_TABLE_T, .req = {2}, .forb = {29}, .acts = {SEAT_A_KEY_CLAIM, SEAT_A_CLAIM_RESTORE}, .extra = 4},  // TC2
    {.id = 44, .table = SEAT_TABLE_T, .req = {2, 29}, .acts = {SEAT_A_KEY_CLAIM, SEAT_A_CLAIM, SEAT_A_PUBLISH}, .log1 = {"ncv_claimed", nullptr, 2}, .next = 3, .extra = 4},  // TC3
    {.id = 45, .table = SEAT_TABLE_T, .req = {3, 4, 30, 31}, .forb = {32}, .acts = {SEAT_A_WAITED_ROLL_SET, SEAT_A_DEADLINE_PUSH}, .log1 = {"ncv_close_waits_roll", nullptr, 0}},  // TK1a
    {.id = 46, .table = SEAT_TABLE_T, .req = {3, 4, 30, 31}, .acts = {SEAT_A_WAITED_ROLL_SET, SEAT_A_DEADLINE_PUSH}},  // TK1b
    {.id = 47, .table = SEAT_TABLE_T, .req = {3, 4, 30}},  // TK1c
    {.id = 48, .table = SEAT_TABLE_T, .req = {3, 4, 29}, .forb = {33}, .acts = {SEAT_A_KEY_CLOSING, SEAT_A_GOODBYE, SEAT_A_RESIGN_OPERATOR_CLOSE}, .next = 1, .extra = 5, .why = "operator_close"},  // TK3a
    {.id = 49, .table = SEAT_TABLE_T, .req = {3, 4}, .forb = {33}, .acts = {SEAT_A_KEY_CLOSING}},  // TK3b
    {.id = 50, .table = SEAT_TABLE_T, .step = 1, .req = {3, 4, 33}, .forb = {35}, .acts = {SEAT_A_LATE_LOGGED_SET}, .log1 = {"ncv_goodbye_late", nullptr, 1}},  // TK4s
    {.id = 51, .table = SEAT_TABLE_T, .req = {3, 4, 33, 34, 5}, .acts = {SEAT_A_HAND_ON_CALLED_OFF}, .log1 = {"net_standin_hand_on_called_off", nullptr, 0}, .next = 8},  // TK4a
    {.id = 52, .table = SEAT_TABLE_T, .req = {3, 4, 33, 34}, .acts = {SEAT_A_GOODBYE, SEAT_A_RESIGN_OPERATOR_CLOSE}, .log1 = {"ncv_goodbye_never_aired", nullptr, 0}, .next = 1, .extra = 5, .why = "operator_close"},  // TK4b
    {.id = 53, .table = SEAT_TABLE_T, .req = {3, 4, 33}, .forb = {34, 36}, .acts = {SEAT_A_WAIT_DISARM}},  // TK4c
    {.id = 54, .table = SEAT_TABLE_T, .req = {3, 4, 33}, .forb = {34, 37}, .acts = {SEAT_A_WAIT_ARM}},  // TK4d
    {.id = 55, .table = SEAT_TABLE_T, .req = {3, 4, 33}, .forb = {34, 38}},  // TK4e
    {.id = 56, .table = SEAT_TABLE_T, .req = {3, 4, 33, 29}, .forb = {34}, .acts = {SEAT_A_WAIT_DISARM, SEAT_A_KEY_CLOSING_UNSLOTTED, SEAT_A_GOODBYE, SEAT_A_RESIGN_OPERATOR_CLOSE}, .next = 1, .extra = 5, .why = "operator_close"},  // TK4f
    {.id = 57, .table = SEAT_TABLE_T, .req = {3, 4, 33}, .forb = {34}, .acts = {SEAT_A_WAIT_DISARM, SEAT_A_KEY_CLOSING_UNSLOTTED}},  // TK4g
    {.id = 58, .table = SEAT_TABLE_T, .req = {3, 138, 135}, .forb = {4}, .acts = {SEAT_A_ALONE_ROLL}, .log1 = {"ncv_standin_alone", "roll", 0}},  // TN0r
    {.id = 59, .table = SEAT_TABLE_T, .req = {3, 138, 133}, .forb = {4}, .acts = {SEAT_A_RESIGN_ALONE}, .log1 = {"ncv_standin_alone", "stop", 0}, .next = 1, .why = "alone"},  // TN0
    {.id = 60, .table = SEAT_TABLE_T, .req = {3}, .forb = {4, 39, 40}},  // TN1
    {.id = 61, .table = SEAT_TABLE_T, .step = 1, .req = {3}, .forb = {4, 42}, .acts = {SEAT_A_REANCHOR_CONSUME}},  // TNs
    {.id = 62, .table = SEAT_TABLE_T, .req = {3, 41}, .forb = {4, 40, 36}, .acts = {SEAT_A_WAIT_DISARM}},  // TN3a
    {.id = 63, .table = SEAT_TABLE_T, .req = {3, 41}, .forb = {4, 40, 37}, .acts = {SEAT_A_WAIT_ARM}, .log1 = {"ncv_anchor_overdue", nullptr, 1}},  // TN3b
    {.id = 64, .table = SEAT_TABLE_T, .req = {3, 41}, .forb = {4, 40, 38}},  // TN3c
    {.id = 65, .table = SEAT_TABLE_T, .req = {3, 41, 29}, .forb = {4, 40}, .acts = {SEAT_A_WAIT_DISARM, SEAT_A_KEY_ANCHOR_UNSLOTTED, SEAT_A_NEXT_ANCHOR, SEAT_A_PUBLISH}},  // TN3d
    {.id = 66, .table = SEAT_TABLE_T, .req = {3, 41}, .forb = {4, 40}, .acts = {SEAT_A_WAIT_DISARM, SEAT_A_KEY_ANCHOR_UNSLOTTED}},  // TN3e
    {.id = 67, .table = SEAT_TABLE_T, .req = {3, 29}, .forb = {4, 42}, .acts = {SEAT_A_KEY_ANCHOR, SEAT_A_NEXT_ANCHOR, SEAT_A_WAIT_DISARM, SEAT_A_PUBLISH}},  // TN4a
    {.id = 68, .table = SEAT_TABLE_T, .req = {3, 29, 42}, .forb = {4}, .acts = {SEAT_A_KEY_ANCHOR, SEAT_A_REANCHOR_CONSUME, SEAT_A_NEXT_ANCHOR, SEAT_A_WAIT_DISARM, SEAT_A_PUBLISH}},  // TN4c
    {.id = 69, .table = SEAT_TABLE_T, .req = {3}, .forb = {4}, .acts = {SEAT_A_KEY_ANCHOR}},  // TN4b
    {.id = 70, .table = SEAT_TABLE_CA, .req = {43}, .forb = {44}, .acts = {SEAT_A_SEAT_STAMP}, .bit = 1},  // CA3
    {.id = 71, .table = SEAT_TABLE_CA, .req = {44, 45}, .forb = {6}, .acts = {SEAT_A_SEAT_STAMP}, .bit = 1},  // CA4
    {.id = 72, .table = SEAT_TABLE_CA, .req = {44, 45}, .acts = {SEAT_A_SEAT_STAMP, SEAT_A_DELEGATED_OUT_CLEAR}},  // CA5
    {.id = 73, .table = SEAT_TABLE_CA, .req = {44}, .acts = {SEAT_A_SEAT_STAMP}},  // CA6
    {.id = 74, .table = SEAT_TABLE_CA, .req = {47, 49}, .forb = {46}, .acts = {SEAT_A_SEAT_STAMP}, .bit = 1},  // CA7
    {.id = 75, .table = SEAT_TABLE_CA, .acts = {SEAT_A_SEAT_STAMP, SEAT_A_OWNER_WRITE}, .log1 = {"net_owner_known", "claim", 2}},  // CA8
    {.id = 76, .table = SEAT_TABLE_CD, .req = {50, 51, 52}, .bit = 1},  // CD2
    {.id = 77, .table = SEAT_TABLE_CD, .req = {53}, .bit = 1},  // CD3
    {.id = 78, .table = SEAT_TABLE_CD, .req = {142}, .bit = 1},  // CD5
    {.id = 79, .table = SEAT_TABLE_CD},  // CD4
    {.id = 80, .table = SEAT_TABLE_A, .req = {72}},  // A1
    {.id = 81, .table = SEAT_TABLE_A, .req = {73, 83, 67}, .acts = {SEAT_A_CLOSE_ACKED_REPEAT}},  // A2
    {.id = 82, .table = SEAT_TABLE_A, .req = {73, 83, 54, 65, 69}, .acts = {SEAT_A_REPEAT_CEDE}, .log1 = {"ncv_repeat_ceded", nullptr, 0}},  // A2c
    {.id = 83, .table = SEAT_TABLE_A, .req = {132, 3}, .forb = {4}, .acts = {SEAT_A_CLOSING_NOTE, SEAT_A_CLOSE_NET_ORDER}, .log1 = {"ncv_closed", nullptr, 0}, .next = 9},  // A53
    {.id = 84, .table = SEAT_TABLE_A, .req = {132}, .forb = {3}, .acts = {SEAT_A_CLOSING_NOTE, SEAT_A_NET_CLOSED}, .log1 = {"ncv_closed", nullptr, 0}, .next = 1},  // A54
    {.id = 85, .table = SEAT_TABLE_A, .req = {73, 83}, .log1 = {"rx_heartbeat_repeat", nullptr, 0}},  // A2d
    {.id = 86, .table = SEAT_TABLE_A, .step = 1, .req = {68}, .forb = {83, 73}, .acts = {SEAT_A_CLOSE_ACKED_CLAIM}},  // A2s
    {.id = 87, .table = SEAT_TABLE_A, .req = {83, 69}, .forb = {73}, .acts = {SEAT_A_DECIDE_REPEAT_ARM_CLOSING}},  // A2r
    {.id = 88, .table = SEAT_TABLE_A, .req = {73}, .forb = {74, 75}},  // A3a
    {.id = 89, .table = SEAT_TABLE_A, .req = {73, 76}},  // A3c
    {.id = 90, .table = SEAT_TABLE_A, .req = {73}, .forb = {75, 77, 78}},  // A4
    {.id = 91, .table = SEAT_TABLE_A, .step = 1, .req = {73, 54}, .forb = {56}, .acts = {SEAT_A_REPEAT_CEDE}, .log1 = {"ncv_repeat_ceded", nullptr, 0}},  // A5s
    {.id = 92, .table = SEAT_TABLE_A, .step = 1, .req = {73}, .log1 = {"rx_heartbeat_repeat", nullptr, 0}},  // A5l
    {.id = 93, .table = SEAT_TABLE_A, .req = {73}, .forb = {79, 74}, .acts = {SEAT_A_PENDING_STORE}},  // A5w
    {.id = 94, .table = SEAT_TABLE_A, .req = {73}, .forb = {79}, .acts = {SEAT_A_MEMBER_SIGN, SEAT_A_PENDING_STORE}},  // A5
    {.id = 95, .table = SEAT_TABLE_A, .req = {73, 80}, .acts = {SEAT_A_MEMBER_HEARD}},  // A6
    {.id = 96, .table = SEAT_TABLE_A, .req = {73}, .acts = {SEAT_A_REDISPATCH_VIA}},  // A7
    {.id = 97, .table = SEAT_TABLE_A, .forb = {9, 81}, .log1 = {"ncv_anchor_ignored_disabled", nullptr, 0}},  // A8
    {.id = 98, .table = SEAT_TABLE_A, .req = {136}, .acts = {SEAT_A_DECIDE_REPEAT_ARM_CLOSING_NOTED}},  // A55
    {.id = 99, .table = SEAT_TABLE_A, .req = {82}, .acts = {SEAT_A_DECIDE_FOLLOW_OTHER}},  // A9
    {.id = 100, .table = SEAT_TABLE_A, .forb = {81}},  // A10
    {.id = 101, .table = SEAT_TABLE_A, .req = {83, 81, 84, 85}, .acts = {SEAT_A_DECIDE_REPEAT_ARM_CLOSING, SEAT_A_NET_CLOSED}, .log1 = {"ncv_closed", nullptr, 0}, .next = 1},  // A11
    {.id = 102, .table = SEAT_TABLE_A, .req = {83, 85, 97}, .forb = {3, 86, 87}, .acts = {SEAT_A_OWNER_STEPPED_DOWN, SEAT_A_DECIDE_FOLLOW_CLOSING, SEAT_A_NC_CLOSED, SEAT_A_DECIDE_HOLD, SEAT_A_CLOSE_GRACE, SEAT_A_DECIDE_REPEAT_ARM_CLOSING}, .log1 = {"ncv_closed", nullptr, 2}, .next = 5},  // A12a
    {.id = 103, .table = SEAT_TABLE_A, .req = {83, 85, 97}, .forb = {3}, .acts = {SEAT_A_DECIDE_FOLLOW_CLOSING, SEAT_A_NC_CLOSED, SEAT_A_DECIDE_HOLD, SEAT_A_CLOSE_GRACE, SEAT_A_DECIDE_REPEAT_ARM_CLOSING}, .log1 = {"ncv_closed", nullptr, 1}, .next = 5},  // A12b
    {.id = 104, .table = SEAT_TABLE_A, .req = {83, 85}, .forb = {3}, .acts = {SEAT_A_NC_CLOSED, SEAT_A_CLOSE_GRACE}, .log1 = {"ncv_closed", nullptr, 0}, .next = 5},  // A12c
    {.id = 105, .table = SEAT_TABLE_A, .req = {83}},  // A13
    {.id = 106, .table = SEAT_TABLE_A, .req = {88, 76, 47, 127, 87}, .forb = {48, 137}, .acts = {SEAT_A_SEAT_LOST, SEAT_A_BACKOFF_BUMP, SEAT_A_YIELD}, .log1 = {"ncv_yield_delegated", nullptr, 0}, .log2 = {"ncv_yield", "delegated", 2}, .next = 4, .extra = 2},  // A40
    {.id = 107, .table = SEAT_TABLE_A, .req = {88, 76, 47, 127}, .forb = {143, 86, 137}, .acts = {SEAT_A_SEAT_LOST, SEAT_A_YIELD}, .log1 = {"ncv_yield_owner", "our_owner", 0}, .log2 = {"ncv_yield", "our_owner", 1}, .next = 4, .extra = 1},  // A41
    {.id = 108, .table = SEAT_TABLE_A, .req = {88, 76, 47, 127}, .forb = {48, 137}, .acts = {SEAT_A_SEAT_LOST, SEAT_A_YIELD}, .log1 = {"ncv_yield", "repeat", 1}, .next = 4, .extra = 1},  // A42
    {.id = 110, .table = SEAT_TABLE_A, .req = {88, 76, 141}, .acts = {SEAT_A_SEAT_LOST, SEAT_A_YIELD}, .log1 = {"ncv_yield_net_choice", nullptr, 0}, .log2 = {"ncv_yield", "net_choice", 1}, .next = 4, .extra = 1},  // A57
    {.id = 109, .table = SEAT_TABLE_A, .req = {88, 76, 139, 86}, .acts = {SEAT_A_SEAT_LOST, SEAT_A_YIELD}, .next = 4, .extra = 1, .note = SEAT_NOTE_YIELD},  // A56
    {.id = 111, .table = SEAT_TABLE_A, .req = {88, 76}, .acts = {SEAT_A_KEEP_REANCHOR}, .note = SEAT_NOTE_KEEP},  // A43
    {.id = 112, .table = SEAT_TABLE_A, .step = 1, .req = {88, 131, 129}, .acts = {SEAT_A_NAME_COLLISION_KEEP}},  // A21s1
    {.id = 113, .table = SEAT_TABLE_A, .step = 1, .req = {88, 131}, .forb = {129}, .acts = {SEAT_A_NAME_COLLISION_LOSE}},  // A21s3
    {.id = 114, .table = SEAT_TABLE_A, .req = {88, 129}, .acts = {SEAT_A_KEEP_REANCHOR}, .note = SEAT_NOTE_KEEP},  // A50
    {.id = 115, .table = SEAT_TABLE_A, .req = {88, 130}, .acts = {SEAT_A_SEAT_LOST, SEAT_A_BACKOFF_BUMP, SEAT_A_YIELD}, .next = 4, .extra = 2, .note = SEAT_NOTE_YIELD},  // A15
    {.id = 116, .table = SEAT_TABLE_A, .req = {88, 131}, .acts = {SEAT_A_MERGE_LOST, SEAT_A_YIELD}, .next = 4, .extra = 1, .note = SEAT_NOTE_YIELD},  // A52
    {.id = 117, .table = SEAT_TABLE_A, .req = {88}, .acts = {SEAT_A_SEAT_LOST, SEAT_A_YIELD}, .next = 4, .extra = 1, .note = SEAT_NOTE_YIELD},  // A51
    {.id = 118, .table = SEAT_TABLE_A, .req = {90, 2}, .log1 = {"ncv_recall_stands", nullptr, 0}},  // A29a
    {.id = 119, .table = SEAT_TABLE_A, .req = {76, 2}, .next = 4, .extra = 1},  // A44
    {.id = 120, .table = SEAT_TABLE_A, .req = {91}, .log1 = {"ncv_follow_wanted", nullptr, 0}, .next = 4, .extra = 1},  // A30
    {.id = 121, .table = SEAT_TABLE_A, .req = {92, 7}, .forb = {93}, .acts = {SEAT_A_DECIDE_FOLLOW_OTHER}},  // A31
    {.id = 122, .table = SEAT_TABLE_A, .req = {92}, .next = 4, .extra = 1},  // A32
    {.id = 123, .table = SEAT_TABLE_A, .req = {76, 94}, .forb = {93}},  // A45
    {.id = 124, .table = SEAT_TABLE_A, .req = {94, 95, 12, 96}, .forb = {93, 76, 8}, .acts = {SEAT_A_SET_ASIDE_STORE, SEAT_A_LEFT_NC_ANCHOR, SEAT_A_DECIDE_REPEAT_ARM_RIVAL}, .log1 = {"ncv_claim_ignored_fresh", nullptr, 1}},  // A33a
    {.id = 125, .table = SEAT_TABLE_A, .req = {94, 95}, .forb = {93, 76}, .acts = {SEAT_A_SET_ASIDE_STORE, SEAT_A_LEFT_NC_ANCHOR}, .log1 = {"ncv_claim_ignored_fresh", nullptr, 1}},  // A33b
    {.id = 126, .table = SEAT_TABLE_A, .req = {94}, .next = 4, .extra = 1},  // A34
    {.id = 127, .table = SEAT_TABLE_A, .req = {89}, .forb = {93}},  // A35
    {.id = 128, .table = SEAT_TABLE_A, .next = 4, .extra = 1},  // A36
    {.id = 129, .table = SEAT_TABLE_AH, .req = {22}, .acts = {SEAT_A_SUCCESSOR_EXPIRE}},  // AH3
    {.id = 130, .table = SEAT_TABLE_AH, .req = {24}, .acts = {SEAT_A_HOLD_ARM}, .log1 = {"ncv_handover_hold", nullptr, 1}},  // AH4
    {.id = 131, .table = SEAT_TABLE_AH},  // AH5
    {.id = 132, .table = SEAT_TABLE_Q, .req = {98}, .acts = {SEAT_A_DECIDE_REPEAT_ARM_HANDOVER}},  // Q1
    {.id = 133, .table = SEAT_TABLE_Q, .req = {81, 99, 12, 100}, .forb = {76}, .acts = {SEAT_A_DECIDE_REPEAT_ARM_RELAY}},  // Q2
    {.id = 134, .table = SEAT_TABLE_Q},  // Q3
    {.id = 135, .table = SEAT_TABLE_R, .req = {66}, .forb = {70}},  // R0a
    {.id = 136, .table = SEAT_TABLE_R, .req = {66, 71}},  // R0e
    {.id = 137, .table = SEAT_TABLE_R, .req = {66, 10}},  // R0b
    {.id = 138, .table = SEAT_TABLE_R, .req = {66, 54, 65}},  // R0c
    {.id = 139, .table = SEAT_TABLE_R, .req = {66}, .acts = {SEAT_A_REPEAT_ARMED}, .log1 = {"ncv_repeat_slot", nullptr, 1}},  // R0d
    {.id = 140, .table = SEAT_TABLE_R, .forb = {57}},  // R1c
    {.id = 141, .table = SEAT_TABLE_R, .req = {54}},  // R1d
    {.id = 142, .table = SEAT_TABLE_R, .req = {10}},  // R1e
    {.id = 143, .table = SEAT_TABLE_R, .req = {61, 62}},  // R2
    {.id = 144, .table = SEAT_TABLE_R, .acts = {SEAT_A_REPEAT_ARMED}, .log1 = {"ncv_repeat_slot", nullptr, 1}},  // R3
    {.id = 145, .table = SEAT_TABLE_F, .forb = {101}, .acts = {SEAT_A_OTHER_NET_SEEN}},  // F2a
    {.id = 146, .table = SEAT_TABLE_F, .req = {83}, .forb = {103}},  // F3b
    {.id = 147, .table = SEAT_TABLE_F, .req = {83}, .acts = {SEAT_A_SUCCESSOR_NAMED}, .log1 = {"net_successor_named", nullptr, 1}},  // F4
    {.id = 148, .table = SEAT_TABLE_F, .forb = {102}, .acts = {SEAT_A_SET_NAME, SEAT_A_DECIDE_FOLLOW_TAIL}, .log1 = {"net_heard", nullptr, 1}},  // F5
    {.id = 149, .table = SEAT_TABLE_F, .req = {104, 105, 109}, .acts = {SEAT_A_EDGES_DROP, SEAT_A_OWNER_BACK, SEAT_A_SEAT_PASSED, SEAT_A_DECIDE_FOLLOW_TAIL}},  // F6a
    {.id = 150, .table = SEAT_TABLE_F, .req = {104, 105}, .acts = {SEAT_A_EDGES_DROP, SEAT_A_OWNER_BACK, SEAT_A_DECIDE_FOLLOW_TAIL}},  // F6b
    {.id = 151, .table = SEAT_TABLE_F, .req = {104, 106, 109}, .acts = {SEAT_A_EDGES_DROP, SEAT_A_SUCCEEDED, SEAT_A_SEAT_PASSED, SEAT_A_DECIDE_FOLLOW_TAIL}, .log1 = {"net_control_succeeded", nullptr, 1}},  // F6c
    {.id = 152, .table = SEAT_TABLE_F, .req = {104, 106}, .acts = {SEAT_A_EDGES_DROP, SEAT_A_SUCCEEDED, SEAT_A_DECIDE_FOLLOW_TAIL}, .log1 = {"net_control_succeeded", nullptr, 1}},  // F6d
    {.id = 153, .table = SEAT_TABLE_F, .req = {104, 107, 109}, .acts = {SEAT_A_EDGES_DROP, SEAT_A_STANDIN_FOLLOWED, SEAT_A_SEAT_PASSED, SEAT_A_DECIDE_FOLLOW_TAIL}, .log1 = {"net_standin_followed", nullptr, 1}},  // F6e
    {.id = 154, .table = SEAT_TABLE_F, .req = {104, 107}, .acts = {SEAT_A_EDGES_DROP, SEAT_A_STANDIN_FOLLOWED, SEAT_A_DECIDE_FOLLOW_TAIL}, .log1 = {"net_standin_followed", nullptr, 1}},  // F6f
    {.id = 155, .table = SEAT_TABLE_F, .req = {104, 109}, .acts = {SEAT_A_EDGES_DROP, SEAT_A_MERGED_AWAY, SEAT_A_SEAT_PASSED, SEAT_A_DECIDE_FOLLOW_TAIL}, .log1 = {"net_merged_away", nullptr, 1}},  // F6g
    {.id = 156, .table = SEAT_TABLE_F, .req = {104}, .acts = {SEAT_A_EDGES_DROP, SEAT_A_MERGED_AWAY, SEAT_A_DECIDE_FOLLOW_TAIL}, .log1 = {"net_merged_away", nullptr, 1}},  // F6h
    {.id = 157, .table = SEAT_TABLE_F, .acts = {SEAT_A_DECIDE_FOLLOW_TAIL}},  // F7
    {.id = 158, .table = SEAT_TABLE_FT, .step = 1, .acts = {SEAT_A_NC_CS_SET}},  // FT1
    {.id = 159, .table = SEAT_TABLE_FT, .step = 1, .forb = {107, 110}, .acts = {SEAT_A_OWNER_KNOWN}, .log1 = {"net_owner_known", nullptr, 1}},  // FT2
    {.id = 160, .table = SEAT_TABLE_FT, .step = 1, .req = {107, 108, 44}, .forb = {45}, .acts = {SEAT_A_DELEGATED_OUT_SET}},  // FT3
    {.id = 161, .table = SEAT_TABLE_FT, .step = 1, .acts = {SEAT_A_FOLLOW_FIXED}},  // FT4
    {.id = 162, .table = SEAT_TABLE_FT, .step = 1, .forb = {76}, .acts = {SEAT_A_ALT_MARKS}},  // FT5
    {.id = 163, .table = SEAT_TABLE_FT, .acts = {SEAT_A_FOLLOW_END}},  // FT6
    {.id = 164, .table = SEAT_TABLE_J, .forb = {1}},  // J2a
    {.id = 165, .table = SEAT_TABLE_J, .forb = {7}},  // J3a
    {.id = 166, .table = SEAT_TABLE_J, .forb = {85}},  // J3b
    {.id = 167, .table = SEAT_TABLE_J, .forb = {17}},  // J4a
    {.id = 168, .table = SEAT_TABLE_J, .req = {111}},  // J4b
    {.id = 169, .table = SEAT_TABLE_J, .forb = {112}},  // J4c
    {.id = 170, .table = SEAT_TABLE_J, .forb = {113}},  // J4d
    {.id = 171, .table = SEAT_TABLE_J, .req = {54, 55}, .acts = {SEAT_A_SA_CONSUME, SEAT_A_REPEAT_CANCEL, SEAT_A_REDISPATCH_SET_ASIDE_GAVE_UP}, .log1 = {"ncv_follow_after_nc_join", nullptr, 1}},  // J5a
    {.id = 172, .table = SEAT_TABLE_J, .acts = {SEAT_A_SA_CONSUME, SEAT_A_REDISPATCH_SET_ASIDE_GAVE_UP}, .log1 = {"ncv_follow_after_nc_join", nullptr, 1}},  // J5b
    {.id = 173, .table = SEAT_TABLE_W, .forb = {17}},  // W2a
    {.id = 174, .table = SEAT_TABLE_W, .forb = {111}},  // W2b
    {.id = 175, .table = SEAT_TABLE_W, .acts = {SEAT_A_SA_CONSUME}, .log1 = {"ncv_set_aside_withdrawn", "joined", 1}},  // W3
    {.id = 176, .table = SEAT_TABLE_P, .forb = {114}},  // P1
    {.id = 177, .table = SEAT_TABLE_P, .req = {115}, .acts = {SEAT_A_PENDING_EXPIRE}},  // P2
    {.id = 178, .table = SEAT_TABLE_P, .forb = {116}},  // P3a
    {.id = 179, .table = SEAT_TABLE_P, .req = {117}},  // P3b
    {.id = 180, .table = SEAT_TABLE_P, .acts = {SEAT_A_PENDING_CONSUME, SEAT_A_REDISPATCH_PENDING}, .log1 = {"rx_heartbeat_repeat_named", nullptr, 1}},  // P4
    {.id = 181, .table = SEAT_TABLE_X, .forb = {14}},  // X1a
    {.id = 182, .table = SEAT_TABLE_X, .forb = {63}},  // X2
    {.id = 183, .table = SEAT_TABLE_X, .req = {64, 1, 7}, .acts = {SEAT_A_RCLOCK_CLEAR, SEAT_A_RCLOCK_RESTART}, .log1 = {"ncv_repeat_clock", "done", 2}},  // X3
    {.id = 184, .table = SEAT_TABLE_X, .acts = {SEAT_A_RCLOCK_CLEAR}, .log1 = {"ncv_repeat_clock", "done", 1}},  // X4
    {.id = 185, .table = SEAT_TABLE_H, .req = {118}},  // H1a
    {.id = 186, .table = SEAT_TABLE_H, .forb = {47}},  // H1b
    {.id = 187, .table = SEAT_TABLE_H, .req = {4}},  // H1c
    {.id = 188, .table = SEAT_TABLE_H, .req = {48}},  // H1d
    {.id = 189, .table = SEAT_TABLE_H, .req = {119}},  // H1e
    {.id = 190, .table = SEAT_TABLE_H, .req = {120}},  // H2
    {.id = 191, .table = SEAT_TABLE_H, .req = {121}},  // H3
    {.id = 192, .table = SEAT_TABLE_H, .req = {122}},  // H4
    {.id = 193, .table = SEAT_TABLE_H, .step = 1, .acts = {SEAT_A_ALT_CHECK_STAMP}},  // H4s
    {.id = 194, .table = SEAT_TABLE_H, .req = {123}},  // H5
    {.id = 195, .table = SEAT_TABLE_H, .forb = {124}},  // H6
    {.id = 196, .table = SEAT_TABLE_H, .acts = {SEAT_A_HAND_ON_ARM}, .log1 = {"net_standin_hands_to_alternate", nullptr, 1}, .next = 6},  // H7
    {.id = 197, .table = SEAT_TABLE_O, .forb = {3}, .log1 = {"ncv_close_not_holding", nullptr, 0}},  // O1
    {.id = 198, .table = SEAT_TABLE_O, .acts = {SEAT_A_CLOSE_REQUEST}, .log1 = {"ncv_close_requested", nullptr, 0}, .next = 7},  // O2
    {.id = 199, .table = SEAT_TABLE_PR, .forb = {7}},  // PR1
    {.id = 200, .table = SEAT_TABLE_PR, .forb = {85, 128}},  // PR2
    {.id = 201, .table = SEAT_TABLE_PR, .acts = {SEAT_A_PRESENCE_STAMP}},  // PR3
};

// Indexed by a row's .id, not by its position in SEAT_ROWS. Ids start at 1, so slot 0 holds "-"
// and the array needs one entry more than there are rows. The two orders part at A56 and A57:
// SEAT_ROWS[108] has id 110 and SEAT_ROWS[109] has id 109, while the strings here run "A42",
// "A56", "A57" at 108, 109 and 110. Putting them in walk order would swap those two labels. Each
// string must equal the label at the end of its row, which the compiler can't check.
const char *const SEAT_ROW_NAMES[SEAT_ROW_COUNT + 1] = {
    "-", "G1", "G1b", "G2", "G3", "G4", "RT0", "RTC0", "RTC1", "RTC2", "RTC3", "RT1a", "RT1b",
    "RT1c", "RT1d", "RT1e", "RT2", "RT3", "RT4", "RT5c", "RT5e", "TS1", "TS2", "TS2s", "TS16",
    "TS17", "TS3", "TS10a", "TS4", "TS5", "TS5s", "TS6", "TS7", "TS11", "TS12", "TS12s", "TS12e",
    "TS13a", "TS13b", "TS14a", "TS14b", "TS15", "TC1", "TC2", "TC3", "TK1a", "TK1b", "TK1c", "TK3a",
    "TK3b", "TK4s", "TK4a", "TK4b", "TK4c", "TK4d", "TK4e", "TK4f", "TK4g", "TN0r", "TN0", "TN1",
    "TNs", "TN3a", "TN3b", "TN3c", "TN3d", "TN3e", "TN4a", "TN4c", "TN4b", "CA3", "CA4", "CA5",
    "CA6", "CA7", "CA8", "CD2", "CD3", "CD5", "CD4", "A1", "A2", "A2c", "A53", "A54", "A2d", "A2s",
    "A2r", "A3a", "A3c", "A4", "A5s", "A5l", "A5w", "A5", "A6", "A7", "A8", "A55", "A9", "A10",
    "A11", "A12a", "A12b", "A12c", "A13", "A40", "A41", "A42", "A56", "A57", "A43", "A21s1",
    "A21s3", "A50", "A15", "A52", "A51", "A29a", "A44", "A30", "A31", "A32", "A45", "A33a", "A33b",
    "A34", "A35", "A36", "AH3", "AH4", "AH5", "Q1", "Q2", "Q3", "R0a", "R0e", "R0b", "R0c", "R0d",
    "R1c", "R1d", "R1e", "R2", "R3", "F2a", "F3b", "F4", "F5", "F6a", "F6b", "F6c", "F6d", "F6e",
    "F6f", "F6g", "F6h", "F7", "FT1", "FT2", "FT3", "FT4", "FT5", "FT6", "J2a", "J3a", "J3b", "J4a",
    "J4b", "J4c", "J4d", "J5a", "J5b", "W2a", "W2b", "W3", "P1", "P2", "P3a", "P3b", "P4", "X1a",
    "X2", "X3", "X4", "H1a", "H1b", "H1c", "H1d", "H1e", "H2", "H3", "H4", "H4s", "H5", "H6", "H7",
    "O1", "O2", "PR1", "PR2", "PR3",};

// Each string is the text of a SEAT_A_ constant without that prefix, found by position, so a new
// action needs its string at the matching index. Position says nothing about the order in which a
// row lists its actions: TK1a names WAITED_ROLL_SET (34) before DEADLINE_PUSH (33). A surplus
// string fails to compile, but a shortfall builds and leaves null pointers at the end. A dropped
// comma is just as quiet: the two neighbouring literals join into one, and every later name moves
// down by one.
const char *const SEAT_ACTION_NAMES[SEAT_ACTION_COUNT] = {
    "NONE", "DECIDE_REPEAT_TICK", "DECIDE_TICK", "DECIDE_FOLLOW_OTHER", "DECIDE_FOLLOW_CLOSING",
    "DECIDE_FOLLOW", "DECIDE_FOLLOW_TAIL", "DECIDE_HOLD", "DECIDE_ADOPT_REPEAT",
    "DECIDE_REPEAT_ARM_HANDOVER", "DECIDE_REPEAT_ARM_RELAY", "DECIDE_REPEAT_ARM_RIVAL",
    "DECIDE_REPEAT_ARM_CLOSING", "DECIDE_REPEAT_ARM_CLOSING_NOTED", "REDISPATCH_SET_ASIDE",
    "REDISPATCH_SET_ASIDE_GAVE_UP", "REDISPATCH_VIA", "REDISPATCH_PENDING", "RESIGN_DISABLED",
    "BOOT_CLOCK", "RCLOCK_CLEAR", "SA_CONSUME", "PRESENCE_LOGGED", "SCORE_STAMP",
    "SUCCESSOR_EXPIRE", "INELIG_STAMP", "CLAIM_ARM", "SEAT_STAMP", "DELEGATED_OUT_CLEAR",
    "OWNER_WRITE", "KEY_CLAIM", "CLAIM_RESTORE", "CLAIM", "DEADLINE_PUSH", "WAITED_ROLL_SET",
    "LATE_LOGGED_SET", "KEY_CLOSING", "KEY_CLOSING_UNSLOTTED", "WAIT_DISARM", "WAIT_ARM",
    "HAND_ON_CALLED_OFF", "GOODBYE", "RESIGN_OPERATOR_CLOSE", "REANCHOR_CONSUME", "KEY_ANCHOR",
    "KEY_ANCHOR_UNSLOTTED", "NEXT_ANCHOR", "PUBLISH", "REPEAT_CANCEL", "REPEAT_STAMP",
    "REPEAT_COUNT", "REPEAT_DONE", "KEY_REPEAT", "EDGE_ADD_CLAIM", "RCLOCK_ARM",
    "KEY_REPEAT_CLOSING", "CLOSE_ACKED_REPEAT", "CLOSE_ACKED_CLAIM", "REPEAT_ARMED",
    "RCLOCK_RESTART", "REPEAT_CEDE", "MEMBER_SIGN", "PENDING_STORE", "NET_CLOSED",
    "OWNER_STEPPED_DOWN", "NC_CLOSED", "CLOSE_GRACE", "HOLD_ARM", "KEEP_REANCHOR", "SEAT_LOST",
    "BACKOFF_BUMP", "NAME_COLLISION_KEEP", "NAME_COLLISION_LOSE", "MERGE_LOST", "YIELD",
    "GOODBYE_CLEAR", "SET_ASIDE_STORE", "LEFT_NC_ANCHOR", "ADOPT", "OTHER_NET_SEEN",
    "SUCCESSOR_NAMED", "SET_NAME", "EDGES_DROP", "OWNER_BACK", "SUCCEEDED", "STANDIN_FOLLOWED",
    "MERGED_AWAY", "SEAT_PASSED", "NC_CS_SET", "OWNER_KNOWN", "DELEGATED_OUT_SET", "FOLLOW_FIXED",
    "ALT_MARKS", "FOLLOW_END", "PENDING_EXPIRE", "PENDING_CONSUME", "ALT_CHECK_STAMP",
    "HAND_ON_ARM", "CLOSE_REQUEST", "PRESENCE_STAMP", "MEMBER_HEARD", "RESIGN_ALONE", "ALONE_ROLL",
    "CLOSE_NET_ORDER", "CLOSING_NOTE", "VOLUNTEER_ARM",};

// The position of an entry here is not the term number used in .req and .forb. The list has 138
// entries, so its indexes end at 137, yet A41 forbids term 143 and CD5 requires term 142; looking
// up a term number here would give the wrong name or run past the end. Nine entries carry 3 or 4
// as their second value, among them role, alone and term_cmp, and the rest carry 2. Entries are
// positional, so inserting one in the middle shifts the index of all that follow, and a missing
// one leaves a zero-filled entry at the end.
const seat_fact_def SEAT_FACTS[SEAT_FACT_COUNT] = {
    {"role", 3},
    {"recalling", 2},
    {"close_req", 2},
    {"close_net", 2},
    {"close_auto", 2},
    {"has_nc", 2},
    {"has_via", 2},
    {"layer_on", 2},
    {"listen_only", 2},
    {"named", 2},
    {"my_number", 2},
    {"boot", 2},
    {"nc_vacant", 3},
    {"backoff_set", 2},
    {"backoff_hold", 2},
    {"rclock_pending", 2},
    {"rclock_fresh", 2},
    {"rclock_done", 2},
    {"hold_active", 2},
    {"alone", 4},
    {"alone_hold", 2},
    {"presence_logged", 2},
    {"score_wait", 2},
    {"rank_ok", 2},
    {"inelig_log_due", 2},
    {"succ_cs_set", 2},
    {"succ_due", 2},
    {"succ_us", 2},
    {"succ_delegated", 2},
    {"own_alt", 3},
    {"roster_alts", 2},
    {"sa_valid", 2},
    {"sa_fresh", 2},
    {"sa_same_net", 2},
    {"sa_from", 2},
    {"pend_valid", 2},
    {"pend_old", 2},
    {"pend_match", 2},
    {"cs_is_us", 2},
    {"owner_set", 2},
    {"owner_us", 2},
    {"owner_gone", 2},
    {"delegated_out", 2},
    {"delegated_self", 2},
    {"nc_cs_other", 2},
    {"our_acting", 2},
    {"our_delegated", 2},
    {"our_restored", 2},
    {"handover_delegated", 2},
    {"alt_handed", 2},
    {"volunteering", 2},
    {"seat_replaceable", 2},
    {"seat_run_full", 2},
    {"self_majority", 2},
    {"choice_tried", 2},
    {"an_majority", 2},
    {"an_minority", 2},
    {"vol_outranks", 2},
    {"nc_net_choice", 2},
    {"an_recovered", 2},
    {"owner_turned_down", 2},
    {"claim_wait", 2},
    {"sent", 2},
    {"reanchor_set", 2},
    {"reanchor_due", 2},
    {"next_due", 2},
    {"overdue", 2},
    {"clear_unslotted", 2},
    {"wait_armed", 2},
    {"wait_due", 2},
    {"roll_busy", 2},
    {"deadline_soon", 2},
    {"waited_roll", 2},
    {"late", 2},
    {"give_up_cycle", 2},
    {"give_up_vac", 2},
    {"late_logged", 2},
    {"bulletin_open", 2},
    {"alt_check_wait", 2},
    {"better_alt", 2},
    {"rep_wanted", 2},
    {"rep_why", 4},
    {"nc_anchor_valid", 2},
    {"line_busy", 2},
    {"rep_done", 2},
    {"nc_numbered", 2},
    {"arm_why", 4},
    {"rival_recent", 2},
    {"aired", 2},
    {"cl_ack_match", 2},
    {"cl_ack_net", 2},
    {"cl_heard_same", 2},
    {"cl_eligible", 2},
    {"cl_names_succ", 2},
    {"cl_closed_standin", 2},
    {"from_us", 2},
    {"repeated", 2},
    {"an_named", 2},
    {"an_ours", 2},
    {"an_wanted", 2},
    {"join_is_ours", 2},
    {"rx_via", 2},
    {"from_member", 2},
    {"from_prev_owner", 2},
    {"alt_on_roster", 2},
    {"alt_is_successor", 2},
    {"nc_is_us", 2},
    {"closing", 2},
    {"net_closed_flag", 2},
    {"from_nc", 2},
    {"from_via", 2},
    {"from_replaced", 2},
    {"an_acting", 2},
    {"an_delegated", 2},
    {"an_restored", 2},
    {"taken", 3},
    {"from_roster_or_prev", 2},
    {"from_owner", 2},
    {"term_cmp", 3},
    {"cnt_cmp", 3},
    {"from_lt_nc", 2},
    {"nc_gave_up", 2},
    {"direct_fresh", 2},
    {"term_same", 2},
    {"from_backoff", 2},
    {"via_eq_rx", 2},
    {"rf_set", 2},
    {"from_rf", 2},
    {"rf_live", 2},
    {"adopted", 2},
    {"an_alt_set", 2},
    {"nc_cs_set", 2},
    {"nc_cs_from", 2},
    {"was_us", 2},
    {"from_on_roster", 2},
    {"adopt_fos", 2},
    {"safety_critical", 2},
    {"edges_any", 2},
};
// clang-format on
