// The scripted radio's CAT dialect: ";"-terminated ASCII commands (frequency, mode with its data
// modes, transmit and receive, a status with the transmit flag, power, ALC, PO and SWR meters,
// id, firmware, one menu setting, the data input, auto information, a filter width, an antenna
// tuner that transmits, the B side's frequency and the receive and transmit VFOs) and "?;" for
// anything else; and its behaviour switches (echo, delay, silence, ignoring the unkey, a late
// transmit flag, transmitting by itself, a tuner that already matches, leaving split). The state
// machine only; main.cpp moves the bytes. Single-threaded.
#pragma once

#include <cstdint>
#include <string>

struct scripted_radio_switches {
    bool echo = false;           // every command is sent back before its answer
    int delay_ms = 0;            // before each answer
    bool silent = false;         // nothing is answered
    bool ignore_unkey = false;   // "RX;" and the tuner's stop are taken and ignored
    bool tuner_matched = false;  // the tuner already matches: a tune does not transmit
    int split_until_ms = 0;      // the operator leaves split this long after the start (0 never)
    int late_tx_flag_ms = 0;     // the transmit flag rises this long after "TX;"
    int self_tx_after_ms = -1;   // transmits by itself this long after the start (-1 never)
};

struct scripted_radio {
    scripted_radio_switches sw;
    uint64_t freq_hz = 14074000;
    int mode = 2;  // 1 LSB, 2 USB, 3 CW, 4 FM, 5 AM, 6 DIG-L, 7 CWR, 9 DIG-U
    bool tx = false;
    uint64_t tx_since_ms = 0;
    bool tuning = false;
    int power_w = 50;
    int alc = 12, po = 48, swr = 30;
    int usb_input = 1;  // menu 064: data input from USB
    int dsp_width = 5;
    int data_input = 0;  // DI: 0 microphone, 1 data
    int auto_info = 1;   // AI: auto information on (its updates are not sent)
    uint64_t freq_b_hz = 7074000;
    int rx_vfo = 0, tx_vfo = 0;  // 0 A, 1 B
};

// The answer to one command (with its ";"), empty when it has none; applies what it sets.
std::string scripted_radio_answer(scripted_radio *r, const std::string &command, uint64_t now_ms);
// Whether the transmit flag reads up now.
bool scripted_radio_tx_flag(const scripted_radio *r, uint64_t now_ms);
