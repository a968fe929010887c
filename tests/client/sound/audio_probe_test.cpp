// The sound file probe over small files sound_fixtures.py writes: what each format's headers say,
// what is refused and with which reason, and the decoded-size limit at its edge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/sound/audio_probe.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace audio_probe_test {

namespace {

// 128 MiB. The two long files sit on either side of it: 699 s of 48000 Hz stereo 16-bit sound is
// 134208000 bytes and passes, 700 s is 134400000 and is refused.
constexpr uint64_t k_limit = 134217728;

struct probed {
    bool ok;
    std::string reason;
    audio_probe_info info;
};

// reason_size is the size told to the probe, not that of the buffer, so a test can ask for a
// shorter text; it must not exceed the 160 bytes here.
probed probe_bytes(const std::string &type, const std::string &bytes, size_t reason_size = 160) {
    probed p{};
    char reason[160] = "";
    p.ok = audio_probe(type.c_str(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), k_limit, &p.info,
                       reason, reason_size);
    p.reason = reason;
    return p;
}

// Keeps the dot and the letter case, since the probe is tested on both. A name without a dot would
// make substr throw.
std::string extension(const std::string &name) { return name.substr(name.rfind('.')); }

}  // namespace

class AudioProbe : public ::testing::Test {
protected:
    // Shared by the whole suite, so the Python script writes the files once; the tests read them
    // and change copies in memory.
    static inline TestTempDir *dir = nullptr;
    static void SetUpTestSuite() {
        dir = new TestTempDir("zevra-probe");
        TestChild c;
        // The script gets the folder as its argument. If it fails to start or exits with an error,
        // the assertions stop the setup here.
        ASSERT_TRUE(c.start("/usr/bin/python3", {ZEVRA_SOURCE_DIR "/tests/client/sound/sound_fixtures.py", dir->path},
                            dir->path));
        ASSERT_EQ(c.wait_exit(test_wait_ms(30000)), 0);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    probed file(const std::string &name) { return probe_bytes(extension(name), test_read_file(dir->path + "/" + name)); }
};

TEST_F(AudioProbe, EachFileIsReadOrRefusedWithItsReason) {
    const struct {
        const char *file, *reason;  // reason "" when the file passes
        int channels, rate;
        uint64_t frames;
    } rows[] = {
        {"sound.Wav", "sound files must be WAV, OGG, MP3 or QOA", 0, 0, 0},
        {"plain.wav", "", 2, 48000, 1000},
        {"padded.wav", "", 2, 48000, 10},
        {"data_first.wav", "WAV: data before fmt", 0, 0, 0},
        {"twelve_bit.wav", "WAV: only PCM and float samples are supported", 0, 0, 0},
        {"six_channels.wav", "WAV: more than 2 channels", 0, 0, 0},
        {"rate_4000.wav", "sample rate outside 8000 to 96000 Hz", 0, 0, 0},
        {"rate_96000.wav", "", 2, 96000, 100},
        {"empty.wav", "the sound is empty", 0, 0, 0},
        {"long_699.wav", "", 2, 48000, 699 * 48000},
        {"long_700.wav", "the sound would decode to too much memory", 0, 0, 0},
        {"vorbis.ogg", "", 2, 44100, 88200},
        {"vorbis_cut.ogg", "", 2, 44100, 44100},
        {"opus.ogg", "Ogg: not Vorbis", 0, 0, 0},
        {"layer3.mp3", "", 2, 44100, 40 * 1152},
        {"layer2.mp3", "MP3: not layer III", 0, 0, 0},
        {"tagged.mp3", "", 2, 44100, 25 * 1152},
        {"mono.qoa", "", 1, 44100, 44100},
    };
    // A refused file is checked for its reason and result alone; the zeros in its row are fillers
    // that are never compared.
    for (const auto &r : rows) {
        const probed p = file(r.file);
        EXPECT_EQ(p.reason, r.reason) << r.file;
        EXPECT_EQ(p.ok, r.reason[0] == 0) << r.file;
        if (!p.ok) continue;
        EXPECT_EQ(p.info.channels, r.channels) << r.file;
        EXPECT_EQ(p.info.sample_rate, r.rate) << r.file;
        EXPECT_EQ(p.info.frames, r.frames) << r.file;
    }
    // 16-bit samples for WAV and Ogg, float for MP3, whole 5120-frame blocks for QOA.
    EXPECT_EQ(file("long_699.wav").info.decoded_bytes, 134208000u);
    // 40 frames of 1152 samples, 2 channels, 4 bytes each: 368640 bytes. The mono QOA below has
    // 44100 samples, which fill 8.6 blocks of 5120 and so count as 9, or 92160 bytes, though its
    // reported length stays 44100.
    EXPECT_EQ(file("layer3.mp3").info.decoded_bytes, 40u * 1152 * 2 * 4);
    EXPECT_EQ(file("mono.qoa").info.decoded_bytes, 9u * 5120 * 2);
}

TEST_F(AudioProbe, HeadersCutShortAndOddInputs) {
    const std::string wav = test_read_file(dir->path + "/plain.wav");
    const std::string mp3 = test_read_file(dir->path + "/layer3.mp3");
    // The WAV cuts end one byte before the 12-byte RIFF header is complete, inside the fmt chunk,
    // and right after it. Upper-case ".MP3" passes while mixed case is refused. ID3 sizes hold 7
    // bits a byte, so 0x80 is invalid, and 7f 7f means 16383 bytes in a file of 10. Strings with
    // zero bytes are given their length, or they would end at the first zero.
    const struct {
        const char *type;
        std::string bytes;
        const char *reason;
    } rows[] = {
        {".wav", "", "no sound data"},
        {".Mp3", mp3, "sound files must be WAV, OGG, MP3 or QOA"},
        {".MP3", mp3, ""},
        {".wav", wav.substr(0, 11), "not a RIFF WAV file"},
        {".wav", wav.substr(0, 30), "WAV: fmt chunk is cut short"},
        {".wav", wav.substr(0, 36), "WAV: no data chunk"},
        {".wav", mp3, "not a RIFF WAV file"},
        {".ogg", wav, "not an Ogg file"},
        {".mp3", std::string(3000, '\0'), "MP3: no frames found"},
        {".mp3", std::string("ID3\x04\0\0\0\0\x80\0", 10) + mp3, "MP3: bad ID3 tag size"},
        {".mp3", std::string("ID3\x04\x00\x00\x00\x00\x7f\x7f", 10), "MP3: ID3 tag longer than the file"},
        {".qoa", "qoaf", "not a QOA file"},
        {".qoa", std::string("qoaf\0\0\0\x10\x03\0\xac\x44\0\0\0\0", 16), "QOA: more than 2 channels"},
    };
    for (const auto &r : rows) {
        const probed p = probe_bytes(r.type, r.bytes);
        EXPECT_EQ(p.reason, r.reason) << r.type << " " << r.bytes.size();
    }
    // The reason is cut to the buffer given.
    EXPECT_EQ(probe_bytes(".wav", wav.substr(0, 11), 6).reason, "not a");
}

TEST_F(AudioProbe, OggPagesAreCheckedAndFalseMarksBounded) {
    std::string ogg = test_read_file(dir->path + "/vorbis.ogg");
    EXPECT_TRUE(probe_bytes(".ogg", ogg).ok);
    // A changed byte in the last page breaks its CRC: the page before it gives the length.
    ogg[ogg.size() - 5] ^= 0x55;
    const probed cut = probe_bytes(".ogg", ogg);
    EXPECT_TRUE(cut.ok) << cut.reason;
    // Half of the 88200 frames that the intact file reports.
    EXPECT_EQ(cut.info.frames, 44100u);
    EXPECT_EQ(file("no_length.ogg").reason, "Ogg: no last page with a length");
    // A file full of page marks that claim long pages is given up on, not walked for ever.
    std::string marks = test_read_file(dir->path + "/vorbis.ogg");
    // Builds an Ogg page header: 6 bytes, 20 zero bytes that include the checksum, a segment count
    // of 255 and 255 segment lengths of 255. Each one claims a body of 255 x 255 = 65025 bytes but
    // is itself 282 bytes long, so the next mark always lies inside the body claimed by the one
    // before.
    std::string fake("OggS\0\0", 6);
    fake += std::string(20, '\0');
    fake += std::string(1, char(255));
    fake += std::string(255, char(255));
    for (int i = 0; i < 4000; i++) marks += fake;
    EXPECT_EQ(probe_bytes(".ogg", marks).reason, "Ogg: too many false page marks");
}

}  // namespace audio_probe_test
