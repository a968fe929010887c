// aa-run: feeds a recording through the station's audio analysis and prints its report and the
// verdicts it raises, as one JSON object on standard output (a test tool an operator can use too).
//   aa-run [--marks FILE] [--tx FILE] [--range NAME:LO:HI]... [--rig MODE:LO:HI[:measured]]
//          [--real] [--ppm P] [--block N] INPUT
// INPUT is a capture file (".zvac.zst", first line "ZVAC2": its received samples, and its
// transmitted samples as the transmit stream) or raw 16-bit little-endian mono audio at 12000 Hz.
// The marks file holds one mark per line, at a received-sample position:
//   key_down AT            the station keys
//   key_up AT aired|dropped [no_audio]
//   tx AT COUNT            the next COUNT samples of the transmit stream are played from AT
// --tx names a raw transmit stream for a raw INPUT. --real measures the sound-card clock, with the
// oscillator running P ppm off the samples (--ppm). Exit status 0, or 2 for bad arguments or input.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "daemon/audio/audio_analysis.h"
#include "daemon/audio/audio_health_verdict.h"
#include "daemon/audio/capture_file.h"
#include "daemon/audio/report_json.h"

namespace {

constexpr uint64_t kWall0 = 1700000000000ull;

struct Mark {
    uint64_t at = 0;
    enum { KEY_DOWN, KEY_UP, TX } kind = KEY_DOWN;
    bool aired = false, no_audio = false;
    uint64_t count = 0;
};

constexpr char kUsage[] =
    "usage: aa-run [--marks FILE] [--tx FILE] [--range NAME:LO:HI]... [--rig MODE:LO:HI[:measured]] "
    "[--real] [--ppm P] [--block N] INPUT\n";

int usage(const char *why) {
    std::fprintf(stderr, "aa-run: %s\n%s", why, kUsage);
    return 2;
}

int help() {
    std::printf(
        "aa-run: feeds a recording through the station's audio analysis and prints its report and\n"
        "verdicts as one JSON object (a test tool).\n\n%s\n"
        "INPUT is a capture file (.zvac.zst, as the station records on an audio fault) or raw 16-bit\n"
        "little-endian mono audio at 12000 Hz.\n"
        "  --marks FILE   key_down AT, key_up AT aired|dropped [no_audio], tx AT COUNT: one a line\n"
        "  --tx FILE      the raw transmit stream beside a raw INPUT\n"
        "  --range NAME:LO:HI   a named audio range to measure (repeatable)\n"
        "  --rig MODE:LO:HI[:measured]   the radio's passband\n"
        "  --real         measure the sound card's clock, its oscillator --ppm P off\n"
        "  --block N      samples a block, 1 to 512 (default 512)\n"
        "Exit status 0, or 2 for bad arguments or input.\n",
        kUsage);
    return 0;
}

bool read_bytes(const std::string &path, std::string *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

std::vector<float> from_s16(const int16_t *v, size_t n) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; i++) out[i] = v[i] / 32768.0f;
    return out;
}

// A capture file's two streams, or a raw file as the received stream.
bool load_audio(const std::string &path, std::vector<float> *rx, std::vector<float> *tx) {
    std::string bytes;
    if (!read_bytes(path, &bytes)) return false;
    ac_decoded d{};
    if (ac_decode(bytes.data(), bytes.size(), &d)) {
        *rx = from_s16(d.rx, static_cast<size_t>(d.rx_count));
        *tx = from_s16(d.tx, static_cast<size_t>(d.tx_count));
        ac_decoded_free(&d);
        return true;
    }
    if (bytes.size() % 2) return false;
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), bytes.size());
    *rx = from_s16(s.data(), s.size());
    return true;
}

bool load_marks(const std::string &path, std::vector<Mark> *marks) {
    std::ifstream f(path);
    if (!f) return false;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string word;
        if (!(in >> word) || word[0] == '#') continue;
        Mark m;
        if (!(in >> m.at)) return false;
        if (word == "key_down") {
            m.kind = Mark::KEY_DOWN;
        } else if (word == "key_up") {
            m.kind = Mark::KEY_UP;
            std::string how, extra;
            if (!(in >> how) || (how != "aired" && how != "dropped")) return false;
            m.aired = how == "aired";
            m.no_audio = (in >> extra) && extra == "no_audio";
        } else if (word == "tx") {
            m.kind = Mark::TX;
            if (!(in >> m.count)) return false;
        } else {
            return false;
        }
        marks->push_back(m);
    }
    std::stable_sort(marks->begin(), marks->end(), [](const Mark &a, const Mark &b) { return a.at < b.at; });
    return true;
}

bool parse_range(const char *text, audio_analysis_range *r) {
    char name[64];
    if (std::sscanf(text, "%63[^:]:%f:%f", name, &r->lo_hz, &r->hi_hz) != 3) return false;
    text_copy(r->name, sizeof r->name, name);
    return true;
}

bool parse_rig(const char *text, rig_passband_info *rig) {
    char mode[64], how[32] = "";
    if (std::sscanf(text, "%63[^:]:%f:%f:%31s", mode, &rig->lo_hz, &rig->hi_hz, how) < 3) return false;
    rig->known = 1;
    text_copy(rig->mode, sizeof rig->mode, mode);
    rig->adjustable = rig->lo_hz <= 0.0f && std::strcmp(how, "measured") != 0;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string input, marks_path, tx_path;
    std::vector<audio_analysis_range> ranges;
    rig_passband_info rig{};
    bool real = false;
    double ppm = 0.0;
    size_t block = 512;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") return help();
        if (a == "--marks" && has_value) {
            marks_path = argv[++i];
        } else if (a == "--tx" && has_value) {
            tx_path = argv[++i];
        } else if (a == "--range" && has_value) {
            audio_analysis_range r{};
            if (!parse_range(argv[++i], &r)) return usage("a range is NAME:LO:HI");
            ranges.push_back(r);
        } else if (a == "--rig" && has_value) {
            if (!parse_rig(argv[++i], &rig)) return usage("a rig passband is MODE:LO:HI[:measured]");
        } else if (a == "--real") {
            real = true;
        } else if (a == "--ppm" && has_value) {
            ppm = std::atof(argv[++i]);
        } else if (a == "--block" && has_value) {
            block = static_cast<size_t>(std::atoi(argv[++i]));
            if (block < 1 || block > 512) return usage("the block is 1 to 512 samples");
        } else if (a[0] == '-' || !input.empty()) {
            return usage(("unexpected argument " + a).c_str());
        } else {
            input = a;
        }
    }
    if (input.empty()) return usage("no input");
    std::vector<float> rx, tx;
    if (!load_audio(input, &rx, &tx)) return usage(("cannot read " + input).c_str());
    if (!tx_path.empty()) {
        std::vector<float> ignored;
        if (!load_audio(tx_path, &tx, &ignored)) return usage(("cannot read " + tx_path).c_str());
    }
    std::vector<Mark> marks;
    if (!marks_path.empty() && !load_marks(marks_path, &marks)) return usage(("bad marks in " + marks_path).c_str());

    audio_analysis *a = aa_create(real);
    if (!a) return usage("out of memory");
    if (!ranges.empty()) aa_set_ranges(a, ranges.data(), static_cast<int>(ranges.size()));
    aa_set_rig_passband(a, &rig);
    const double osc_per_sample = 1.0 / (12.0 * (1.0 + ppm * 1e-6));
    bool keyed = false;
    size_t next_mark = 0, tx_at = 0;
    for (uint64_t pos = 0; pos < rx.size();) {
        const uint64_t wall = kWall0 + pos / 12;
        const uint64_t osc = static_cast<uint64_t>(pos * osc_per_sample);
        for (; next_mark < marks.size() && marks[next_mark].at <= pos; next_mark++) {
            const Mark &m = marks[next_mark];
            if (m.kind == Mark::KEY_DOWN) {
                keyed = true;
                aa_key_down(a, wall, osc);
            } else if (m.kind == Mark::KEY_UP) {
                keyed = false;
                aa_key_up(a, m.aired, m.no_audio);
            } else {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(m.count, tx.size() - tx_at));
                for (size_t off = 0; off < n; off += 512)
                    aa_tx(a, tx.data() + tx_at + off, std::min<size_t>(512, n - off), false, pos + off, osc);
                tx_at += n;
            }
        }
        uint64_t end = std::min<uint64_t>(rx.size(), pos + block);
        if (next_mark < marks.size() && marks[next_mark].at > pos && marks[next_mark].at < end) end = marks[next_mark].at;
        aa_rx(a, rx.data() + pos, end - pos, keyed, end, static_cast<uint64_t>(end * osc_per_sample), kWall0 + end / 12);
        pos = end;
    }

    audio_analysis_summary s;
    aa_summary(a, &s);
    aa_destroy(a);
    audio_health_verdict v[16];
    const int n = aa_verdicts(&s, v, 16);
    json_builder b;
    json_builder_create(&b, REPORT_FIRST_CAPACITY);
    json_builder_object_start(&b);
    aa_render(&s, &b);
    rj_open(&b, "verdicts", '[');
    for (int i = 0; i < n; i++) audio_verdict_render(v[i], &b);
    rj_close(&b, ']');
    json_builder_object_end(&b);
    const char *text = json_builder_finish(&b);
    if (!text) {
        json_builder_free(&b);
        return usage("out of memory");
    }
    std::printf("%s\n", text);
    json_builder_free(&b);
    return 0;
}
