// The summariser's vocabulary of the daemon's run log: one constant row for every event word,
// compound event key ("hw_fault_event/cat_timeout") or free-text line beginning ("rig_serial:")
// it knows, with the part of the station it is about, its weight, the handling it gets in the
// event dispatch and one plain sentence. Built in, never changed; safe from any thread.
#pragma once

enum ls_topic : int {
    TOPIC_KEYING = 0,
    TOPIC_RADIO = 1,
    TOPIC_AUDIO = 2,
    TOPIC_RECEIVER = 3,
    TOPIC_PROTOCOL = 4,
    TOPIC_NETWORK = 5,
    TOPIC_RELEASE = 6,
    TOPIC_SYSTEM = 7,
};

// Row flags.
enum : unsigned {
    ROW_PREFIX = 1,         // the name begins a free-text line
    ROW_WARN_ONLY = 2,      // the grade counts only at warn or error level
    ROW_KNOWN_WARNING = 4,  // a known warning the summary counts but does not explain
};

// The special handling a row gets in the event dispatch (0: the common tail only). Slots from
// SLOT_P_FIRST on belong to the protocol exchange tracker.
enum ls_slot : int {
    SLOT_NONE = 0,
    SLOT_KEY_COMMAND = 1,
    SLOT_PTT_HOOK = 2,
    SLOT_KEYING_ABORT = 3,
    SLOT_BURST_KEYED = 4,
    SLOT_PTT_STUCK = 5,
    SLOT_PTT_RECOVERED = 6,
    SLOT_HW_FAULT = 7,
    SLOT_SERIAL_ERROR = 8,
    SLOT_DEVICE_LOST = 9,
    SLOT_DEVICE_RECONNECTED = 10,
    SLOT_RIG_SWITCH_FAILED = 11,
    SLOT_SERIAL_OPEN = 12,
    SLOT_CONTROL_OPEN = 13,
    SLOT_CONTROL_NONE = 14,
    SLOT_BAUD_DETECTED = 15,
    SLOT_SETTINGS_STATE = 16,
    SLOT_RIG_IN_USE = 17,
    SLOT_INIT_SENT = 18,
    SLOT_MODE_SET = 19,
    SLOT_SETTING_WRITTEN = 20,
    SLOT_RETUNED = 21,
    SLOT_POWER = 22,
    SLOT_SETTING_RESTORED = 23,
    SLOT_RIG_SET = 24,
    SLOT_AUDIO_THREAD_START = 25,
    SLOT_AUDIO_THREAD_STOP = 26,
    SLOT_AUDIO_THREAD_LOST = 27,
    SLOT_AUDIO_THREAD_BACK = 28,
    SLOT_AUDIO_OPENED = 29,
    SLOT_AUDIO_OPEN_FAILED = 30,
    SLOT_AUDIO_VERDICT = 31,
    SLOT_AUDIO_DEVICE = 32,
    SLOT_LANE_FLOOD = 33,
    SLOT_LANE_FLOOD_CLEARED = 34,
    SLOT_RX_DISPATCH = 35,
    SLOT_FRAME_DECODED = 36,
    SLOT_ANNOUNCE_RETRY = 37,
    SLOT_FALSE_STARTS = 38,
    SLOT_DECODER_QUEUE_FULL = 39,
    SLOT_TICK_LATE = 40,
    SLOT_UPDATE_CHECK = 42,
    SLOT_TELEMETRY_FAILED = 43,
    SLOT_TELEMETRY_OK = 44,
    SLOT_MAIL_SERVER = 45,
    SLOT_MAIL_RELAY_FAILURE = 46,
    SLOT_EMERGENCY = 47,
    SLOT_RUN_STOPPING = 48,
    SLOT_CAT_WIRE = 49,
    SLOT_CAT_VERDICT = 50,
    SLOT_SERIAL_STATE = 51,
    SLOT_CAT_HEALTH = 52,
    SLOT_P_FIRST = 53,
    SLOT_P_MAC_DECISION = 53,
    SLOT_P_MAC_NO_ROW = 54,
    SLOT_P_TRANSMISSION_KEYED = 55,
    SLOT_P_ASK = 56,
    SLOT_P_ASK_REFIRED = 57,
    SLOT_P_ASK_PARKED = 58,
    SLOT_P_ANSWER_HEARD = 59,
    SLOT_P_ANSWER_REJECTED = 60,
    SLOT_P_ANSWER_WAIT_EXPIRED = 61,
    SLOT_P_GO_GIVEN = 62,
    SLOT_P_ASK_ANSWERED = 63,
    SLOT_P_KEYUP_LATE = 64,
    SLOT_P_GRANT_LAPSED = 65,
    SLOT_P_QUEUE_HOLD = 66,
    SLOT_P_QUEUE_BLOCKED = 67,
    SLOT_P_RETRY_PARKED = 68,
    SLOT_P_RETRY_FIRED = 69,
    SLOT_P_RETRY_REFUSED = 70,
    SLOT_P_RELAY_REQUEST = 71,
    SLOT_P_RELAY_SEARCH_DEFERRED = 72,
    SLOT_P_CANCEL = 73,
    SLOT_P_CLEAR_QUEUE = 74,
    SLOT_P_ABORT_UNMATCHED = 75,
    SLOT_P_ABORTED = 76,
    SLOT_P_ORPHAN_REPARKED = 77,
    SLOT_P_ACK_END = 78,
    SLOT_P_REPLY_HEARD = 79,
    SLOT_P_REPLY_SENT = 80,
    SLOT_P_HELLO = 81,
    SLOT_P_STATION_RECORDED = 82,
    SLOT_P_DELIVERED = 83,
    SLOT_P_ACK_SENT = 84,
    SLOT_P_DATA_SUBMIT = 85,
    SLOT_P_OUTBOX_STATE = 86,
    SLOT_P_OWN_CALLSIGN = 87,
    SLOT_P_MAIL_ARRIVED = 88,
    SLOT_P_OPENER_HEARD = 89,  // a long message's opener decoded: the sender used its turn
    SLOT_P_REPLY_CTS = 90,     // this station's answer to a long message (ack, or DNAK: frames missed)
    SLOT_P_LAST = 90,
};

struct event_row {
    const char *name;    // event word, compound key or free-text beginning
    int topic;           // ls_topic
    int grade;           // 0 routine (counted only); 1 to 3 rising weight
    int slot;            // ls_slot
    unsigned flags;      // ROW_*
    const char *gloss;   // one plain sentence; nullptr for routine rows
};

// The whole table, for the tests.
const event_row *ls_event_rows(int *count);
// The row (not a prefix row) whose name equals key; nullptr for a null key or no match.
const event_row *ls_event_find(const char *key);
// The prefix row whose name begins the text; nullptr for a null text or no match.
const event_row *ls_text_find(const char *text);
// "keying", "radio", ... ; "other" for any number outside the table.
const char *ls_topic_name(int topic);
