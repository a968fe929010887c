/*
 * Answers one CAT command at a time from the state in scripted_radio: a query formats a field, a
 * setter stores its digits and returns an empty string. Time comes in as now_ms, counted from the
 * same start as the switches' times, so nothing here reads a clock. Delay, echo and silence are
 * left to the caller, while the switches that change keying, tuning or split act here.
 */
#include "tools/scripted-radio/scripted_radio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool digits(const std::string &s, size_t from, size_t count) {
    if (s.size() < from + count) return false;
    for (size_t i = from; i < from + count; i++)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// f must hold exactly one long long conversion; the int fields widen to it through the parameter.
std::string fmt(const char *f, long long v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

bool is(const std::string &cmd, const char *word) { return cmd == word; }

// "XXnnn;" with n digits after the prefix: the number, or -1.
long long setter(const std::string &cmd, const char *prefix, size_t count) {
    const size_t p = std::strlen(prefix);
    // The exact length tells a setter from its query: "FA;" has 3 characters, the "FA" setter 2 +
    // 11 + 1 = 14. The last character is not compared, as the caller cuts commands at ";".
    if (cmd.size() != p + count + 1 || cmd.compare(0, p, prefix) != 0 || !digits(cmd, p, count)) return -1;
    return std::atoll(cmd.substr(p, count).c_str());
}

}  // namespace

bool scripted_radio_tx_flag(const scripted_radio *r, uint64_t now_ms) {
    // Transmitting by itself raises the flag whatever tx says and without the late-flag delay.
    if (r->sw.self_tx_after_ms >= 0 && now_ms >= uint64_t(r->sw.self_tx_after_ms)) return true;
    if (!r->tx) return false;
    // With "TX;" at 1000 ms and a late flag of 200 ms, the flag reads up from 1200 ms.
    return now_ms >= r->tx_since_ms + uint64_t(r->sw.late_tx_flag_ms);
}

std::string scripted_radio_answer(scripted_radio *r, const std::string &cmd, uint64_t now_ms) {
    long long v = 0;
    // Leaving split takes effect at the first command after its time. Clearing the switch makes it
    // happen once, so a later "FT" setter can split again.
    if (r->sw.split_until_ms > 0 && now_ms >= uint64_t(r->sw.split_until_ms)) {
        r->sw.split_until_ms = 0;
        r->tx_vfo = r->rx_vfo;
    }
    if (is(cmd, "FA;")) return fmt("FA%011lld;", (long long)r->freq_hz);
    if ((v = setter(cmd, "FA", 11)) >= 0) {
        r->freq_hz = uint64_t(v);
        return "";
    }
    if (is(cmd, "MD;")) return fmt("MD%lld;", r->mode);
    // Modes 0 and 8 fall through to "?;" and leave the mode as it was.
    if ((v = setter(cmd, "MD", 1)) >= 1 && v != 8) {
        r->mode = int(v);
        return "";
    }
    if (is(cmd, "IF;")) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "IF%011llu%c%d;", (unsigned long long)r->freq_hz,
                      scripted_radio_tx_flag(r, now_ms) ? '1' : '0', r->mode);
        return buf;
    }
    if (is(cmd, "TX;")) {
        // A repeated "TX;" keeps the first keying time, so the late flag's delay does not start
        // over.
        if (!r->tx) r->tx_since_ms = now_ms;
        r->tx = true;
        return "";
    }
    if (is(cmd, "RX;")) {
        if (!r->sw.ignore_unkey) {
            r->tx = false;
            r->tuning = false;
        }
        return "";
    }
    if (is(cmd, "PC;")) return fmt("PC%03lld;", r->power_w);
    if ((v = setter(cmd, "PC", 3)) >= 0) {
        r->power_w = int(v);
        return "";
    }
    if (is(cmd, "RM1;")) return fmt("RM1%04lld;", r->alc);
    if (is(cmd, "RM5;")) return fmt("RM5%04lld;", r->po);
    if (is(cmd, "RM6;")) return fmt("RM6%04lld;", r->swr);
    if (is(cmd, "ID;")) return "ID0999;";
    if (is(cmd, "FV;")) return "FV1.23;";
    if (is(cmd, "EX064;")) return fmt("EX064%lld;", r->usb_input);
    if ((v = setter(cmd, "EX064", 1)) >= 0) {
        r->usb_input = int(v);
        return "";
    }
    if (is(cmd, "DI;")) return fmt("DI%lld;", r->data_input);
    if ((v = setter(cmd, "DI", 1)) >= 0) {
        r->data_input = int(v);
        return "";
    }
    if (is(cmd, "AI;")) return fmt("AI%lld;", r->auto_info);
    if ((v = setter(cmd, "AI", 1)) >= 0) {
        r->auto_info = int(v);
        return "";
    }
    if (is(cmd, "SH;")) return fmt("SH%02lld;", r->dsp_width);
    if ((v = setter(cmd, "SH", 2)) >= 0) {
        r->dsp_width = int(v);
        return "";
    }
    if (is(cmd, "AC111;")) {
        if (r->sw.tuner_matched) return "";
        r->tuning = true;
        if (!r->tx) r->tx_since_ms = now_ms;
        r->tx = true;
        return "";
    }
    if (is(cmd, "AC110;")) {
        // The tuner's stop also ends a transmission begun by "TX;", since both share tx.
        if (!r->sw.ignore_unkey) {
            r->tuning = false;
            r->tx = false;
        }
        return "";
    }
    if (is(cmd, "FB;")) return fmt("FB%011lld;", (long long)r->freq_b_hz);
    if ((v = setter(cmd, "FB", 11)) >= 0) {
        r->freq_b_hz = uint64_t(v);
        return "";
    }
    if (is(cmd, "FR;")) return fmt("FR%lld;", r->rx_vfo);
    if ((v = setter(cmd, "FR", 1)) >= 0 && v <= 1) {
        r->rx_vfo = int(v);
        return "";
    }
    if (is(cmd, "FT;")) return fmt("FT%lld;", r->tx_vfo);
    if ((v = setter(cmd, "FT", 1)) >= 0 && v <= 1) {
        r->tx_vfo = int(v);
        return "";
    }
    return "?;";
}
