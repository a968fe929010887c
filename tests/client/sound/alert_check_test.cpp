// The speaker check as tables: verdicts for the chosen speaker against what the station reports
// of its transmit device, the name comparison, the sound-card keys and the name lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/sound/alert_check.h"

namespace alert_check_test {

// Builds one entry of the speaker list. The struct is zeroed first and snprintf cuts an overlong
// name or id to its field and still terminates it. Left out, the last two arguments give a device
// that is not the default and has an empty id, so only its name can match.
sound_device dev(const char *name, bool is_default = false, const char *id = "") {
    sound_device d{};
    std::snprintf(d.name, sizeof d.name, "%s", name);
    std::snprintf(d.id, sizeof d.id, "%s", id);
    d.is_default = is_default;
    return d;
}

// Builds a transmit device as the station would report it. It always sets known, so a case for a
// station that has not reported yet needs a plain alert_tx_audio instead. An empty tx_name stands
// for a device whose readable name has not been looked up.
alert_tx_audio tx(const char *backend, const char *device, const char *name = "", bool is_default = false) {
    alert_tx_audio t;
    t.known = true;
    std::snprintf(t.backend, sizeof t.backend, "%s", backend);
    std::snprintf(t.device, sizeof t.device, "%s", device);
    std::snprintf(t.tx_name, sizeof t.tx_name, "%s", name);
    t.tx_is_default = is_default;
    return t;
}

TEST(AlertCheck, VerdictTable) {
    const alert_tx_audio usb = tx("alsa", "plughw:CARD=CODEC,DEV=0", "USB Audio CODEC [plughw:1,0]");
    const alert_tx_audio on_default = tx("pulse", "default", "Built-in Audio Analog Stereo", true);
    const alert_tx_audio default_unnamed = tx("pulse", "default");
    const alert_tx_audio unresolved = tx("alsa", "plughw:CARD=CODEC,DEV=0");
    alert_tx_audio unknown;  // not reported yet
    const alert_tx_audio null_backend = tx("null", "");
    // Only the rows that need another computer pass this. The others pass a null env and still
    // reach verdicts such as ALERT_IS_TX, so null has to count as the same computer.
    const alert_env other_host{.same_host = false};
    const sound_device speakers = dev("Built-in Audio Analog Stereo", true);
    const sound_device headphones = dev("Jabra EVOLVE 20");
    const sound_device codec = dev("USB Audio CODEC");
    const sound_device builtin = dev("Built-in Audio", true);
    const sound_device by_id = dev("", false, "plughw:CARD=CODEC,DEV=0");
    const sound_device by_number = dev("x", false, "hw:1,0");
    struct Row {
        const char *what;
        const alert_tx_audio *tx;
        const sound_device *speaker;
        const alert_env *env;
        int verdict;
        const char *sentence;  // NULL: not checked
    };
    // The rows also fix which rule wins. The codec against usb is ALERT_IS_TX on one computer but
    // ALERT_OTHER_HOST on two, so the host is decided before the names. With no tx_name, a
    // matching id or a possibly shared card still gives ALERT_IS_TX, while a speaker with neither
    // gets ALERT_WAIT, not ALERT_OK.
    const Row rows[] = {
        {"no speaker", &usb, nullptr, nullptr, ALERT_NO_SPEAKER, "No speaker is chosen."},
        {"another computer", &usb, &codec, &other_host, ALERT_OTHER_HOST,
         "The radio is on another computer, so a sound on \"USB Audio CODEC\" cannot key it."},
        {"null backend", &null_backend, &speakers, nullptr, ALERT_NULL_BACKEND,
         "The station sends its signal to no sound device (audio backend null), so \"Built-in Audio Analog Stereo\" "
         "is safe."},
        {"names overlap", &usb, &codec, nullptr, ALERT_IS_TX,
         "\"USB Audio CODEC\" is the radio's transmit device (USB Audio CODEC [plughw:1,0]). A sound there would go "
         "into the radio and key the transmitter. Choose your speaker or headphones."},
        {"default while transmitting on default", &default_unnamed, &builtin, nullptr,
         ALERT_TX_DEFAULT,
         "The station transmits on this computer's default output, and \"Built-in Audio\" is that output. A sound "
         "there would key the transmitter. Choose another speaker."},
        {"not reported yet", &unknown, &headphones, nullptr, ALERT_WAIT,
         "Waiting for the station to say which device it transmits on; no sound until it does."},
        {"not reported at all", nullptr, &headphones, nullptr, ALERT_WAIT, nullptr},
        {"real device, name not resolved", &unresolved, &headphones, nullptr, ALERT_WAIT, nullptr},
        {"another speaker", &usb, &headphones, nullptr, ALERT_OK,
         "\"Jabra EVOLVE 20\" is not the radio's transmit device (USB Audio CODEC [plughw:1,0])."},
        {"the default while the radio has its own", &usb, &speakers, nullptr, ALERT_OK, nullptr},
        {"default transmit device by name", &on_default, &speakers, nullptr, ALERT_IS_TX, nullptr},
        {"same id", &unresolved, &by_id, nullptr, ALERT_IS_TX, nullptr},
        {"same card, number against name", &unresolved, &by_number, nullptr, ALERT_IS_TX, nullptr},
    };
    for (const Row &r : rows) {
        // Cleared for each row, so a sentence left by the row before cannot satisfy this one.
        char text[512] = {};
        EXPECT_EQ(alert_device_check(r.tx, r.speaker, r.env, text, sizeof text), r.verdict) << r.what;
        if (r.sentence) {
            EXPECT_STREQ(text, r.sentence) << r.what;
        }
    }
    // These are bare numbers, not the ALERT_ names, so renumbering the verdicts can break these
    // lines while the table above still passes.
    EXPECT_TRUE(alert_dev_verdict_plays(0));
    EXPECT_TRUE(alert_dev_verdict_plays(2));
    EXPECT_FALSE(alert_dev_verdict_plays(5));
}

TEST(AlertCheck, NamesOverlapTable) {
    struct Row {
        const char *a, *b;
        bool overlap;
    };
    // Text in brackets does not make a match: the two Realtek names differ before it and do not
    // overlap, while two "Speakers" do, whatever their brackets say. Generic names such as
    // "Default" or "Pulse Audio" do not match even themselves, as they identify no particular
    // device.
    const Row rows[] = {
        {"USB Audio CODEC", "USB Audio CODEC [plughw:1,0]", true},
        {"Speakers (Realtek Audio)", "Microphone (Realtek Audio)", false},
        {"Speakers (Realtek Audio)", "Speakers (USB Audio)", true},
        {"USB PnP Sound Device", "USB PnP Sound Device, USB Audio", true},
        {"Default", "Default (pipewire)", false},
        {"Pulse Audio", "Pulse Audio", false},
        {"default, USB", "default, USB", false},
        {"CODEC", "USB Audio CODEC", false},    // a first part of five characters is too short to count
        {"Scarlett 2i2", "Focusrite Scarlett 2i2 USB", true},
        {"", "Speakers", false},
        {"[only a group]", "[only a group]", false},
    };
    // Each pair is tried both ways round, since the answer must not depend on which name comes
    // first.
    for (const Row &r : rows) {
        EXPECT_EQ(names_overlap(r.a, r.b), r.overlap) << r.a << " / " << r.b;
        EXPECT_EQ(names_overlap(r.b, r.a), r.overlap) << r.b << " / " << r.a;
    }
}

TEST(AlertCheck, CardKeysAndSameCard) {
    char keys[8][96];
    // The key comes from the part between the dots, lowercased and stripped of punctuation; the
    // direction before it and the profile after it are left out. ASSERT stops the test on a wrong
    // count, because keys is not initialised and keys[0] would then be meaningless to read.
    ASSERT_EQ(alert_device_card_keys("alsa_output.usb-Burr-Brown_USB_Audio_CODEC-00.analog-stereo", keys, 8), 1);
    EXPECT_STREQ(keys[0], "bus:usbburrbrownusbaudiocodec00");
    ASSERT_EQ(alert_device_card_keys("bluez_output.00_1B_66_AA_BB_CC.1", keys, 8), 1);
    EXPECT_STREQ(keys[0], "bt:001b66aabbcc");
    ASSERT_EQ(alert_device_card_keys("plughw:CARD=\"CODEC\",DEV=0", keys, 8), 1);
    EXPECT_STREQ(keys[0], "alsa:codec");
    // A negative card number, a missing card and an unknown prefix each yield no key.
    EXPECT_EQ(alert_device_card_keys("hw:-1,0", keys, 8), 0);
    EXPECT_EQ(alert_device_card_keys("hw:DEV=0", keys, 8), 0);
    EXPECT_EQ(alert_device_card_keys("mystery:1", keys, 8), 0);
    // Output and input of one card match, because neither the direction nor the profile enters the
    // key.
    EXPECT_TRUE(same_card("alsa_output.usb-X_Y-00.analog-stereo", "alsa_input.usb-X_Y-00.mono-fallback"));
    EXPECT_TRUE(same_card("hw:1,0", "plughw:1"));
    EXPECT_TRUE(same_card("hw:1,0", "plughw:CARD=CODEC"));  // a number against a name
    EXPECT_FALSE(same_card("hw:1,0", "hw:2,0"));
    // Equal strings are not enough: "default" names no card, so it matches nothing here.
    EXPECT_FALSE(same_card("default", "default"));
}

TEST(AlertCheck, SuggestLooksAtTheFirstDefaultOnly) {
    const alert_tx_audio usb = tx("alsa", "plughw:1,0", "USB Audio CODEC");
    const sound_device outs[3] = {dev("Jabra"), dev("USB Audio CODEC", true), dev("Speakers", true)};
    // The first default, index 1, is the transmit device, so the answer is -1 even though index 2
    // is also marked default and index 0 is another device.
    EXPECT_EQ(alert_device_suggest(&usb, outs, 3, nullptr), -1);
    const sound_device safe[2] = {dev("Jabra"), dev("Speakers", true)};
    // The result is an index into the list: the default at 1 is chosen, not the first entry.
    EXPECT_EQ(alert_device_suggest(&usb, safe, 2, nullptr), 1);
}

TEST(AlertCheck, TransmitDeviceNameFromTheDeviceList) {
    alert_tx_audio t = tx("alsa", "plughw:1,0");
    const char *answer =
        "{\"backend\":\"alsa\",\"devices\":[{\"id\":\"plughw:1,0\",\"name\":\"USB Audio CODEC\",\"direction\":"
        "\"capture\"},{\"id\":\"plughw:1,0\",\"name\":\"USB Audio CODEC out\",\"direction\":\"playback\"}]}";
    // Both rows carry the wanted id, and the capture row wins by coming first, so the name lacks
    // the "out" of the playback row.
    EXPECT_TRUE(alert_tx_resolve_from_devices(&t, answer));
    EXPECT_STREQ(t.tx_name, "USB Audio CODEC");  // the first row of the best score
    EXPECT_FALSE(alert_tx_resolve_from_devices(&t, "{\"backend\":\"pulse\",\"devices\":[]}"));
    EXPECT_STREQ(t.tx_name, "USB Audio CODEC") << "another backend's list changes nothing";
    alert_tx_audio d = tx("pulse", "default");
    // No row has the id "default", so the name comes from the playback row marked is_default, and
    // the flag is set with it. This answer has no backend field and is still accepted.
    EXPECT_TRUE(alert_tx_resolve_from_devices(
        &d, "{\"devices\":[{\"id\":\"a\",\"name\":\"Mic\",\"direction\":\"capture\"},"
            "{\"id\":\"b\",\"name\":\"Built-in\",\"direction\":\"playback\",\"is_default\":true}]}"));
    EXPECT_STREQ(d.tx_name, "Built-in");
    EXPECT_TRUE(d.tx_is_default);
}

}  // namespace alert_check_test
