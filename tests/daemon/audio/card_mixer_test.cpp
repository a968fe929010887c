// The card mixer: the control list and changes over a table of fake mixer elements, the name
// rules, the device-name and USB id parsers, the null backend and the ALSA backend without a card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/audio/audio_device.h"
#include "daemon/audio/card_mixer.h"
#include "tests/daemon/audio/fake_card.h"

namespace {

// The order of the add calls fixes each element's index, from Speaker at 0 to Capture Source at 5.
// The expected call strings in the Changes test use these indexes, so a new element belongs at the
// end.
FakeCard usb_card() {
    FakeCard c;
    mixer_side none{};
    c.add("Speaker", with_switch(level(0, 151, 100, true, -28.0f, 0.0f, -9.0f), true), none);
    // Mic has a playback side as well as a capture side. Its name still keeps it out of the
    // playback list.
    c.add("Mic", with_switch(level(0, 32, 20, true, -99999.0f, 23.0f, -99999.0f), false),
          with_switch(level(0, 16, 8, true, -99999.0f, 23.0f, 5.0f), true));
    // back() is the element added last, so these two settings must directly follow the Mic line.
    // They mark its lowest step as mute and give -60 dB for the step above, which replaces the
    // -99999 dB minimum as the bottom of the scale.
    c.elements.back().capture.min_is_mute = true;
    c.elements.back().capture.db_first_above = -60.0f;
    c.add("Line Out", level(0, 10, 5), none);
    c.add("Line In", level(0, 10, 5), level(0, 10, 5));
    c.add("Auto Gain Control", none, with_switch(none, true));
    // The last argument is the element's index among those of the same name, and it ends up in the
    // id as "capture:Capture Source,1".
    c.add("Capture Source", none, with_switch(none, false), 1);
    return c;
}

TEST(CardMixer, ControlsOfEachSide) {
    FakeCard c = usb_card();
    card_level_view pb{}, cap{};
    // Four elements have a playback side, but Mic and Line In are inputs by name, which leaves
    // Speaker and Line Out.
    ASSERT_EQ(am_build(&c.ops, &c, AM_SIDE_PLAYBACK, &pb), 2);
    EXPECT_STREQ(pb.controls[0].id, "playback:Speaker,0");
    EXPECT_STREQ(pb.controls[1].id, "playback:Line Out,0") << "inputs and AGC are not playback controls";
    EXPECT_EQ(pb.controls[0].kind, CARD_CONTROL_VOLUME);
    EXPECT_TRUE(pb.controls[0].has_sw);
    EXPECT_EQ(pb.controls[0].raw_max, 151);

    // Mic, Line In, Auto Gain Control and Capture Source, in the order they were added. Elements
    // with just a switch are listed too, as CARD_CONTROL_SWITCH.
    ASSERT_EQ(am_build(&c.ops, &c, AM_SIDE_CAPTURE, &cap), 4);
    // A reference into cap, so cap must not be built again while mic is in use. The later builds
    // go into pb.
    const card_control &mic = cap.controls[0];
    EXPECT_STREQ(mic.id, "capture:Mic,0");
    EXPECT_TRUE(mic.mute_at_min);
    EXPECT_TRUE(mic.has_db);
    EXPECT_EQ(mic.db_min, -60.0f) << "the scale starts at the first audible step";
    EXPECT_EQ(mic.db_now, 5.0f);
    EXPECT_STREQ(cap.controls[1].id, "capture:Line In,0");
    const card_control &agc = cap.controls[2];
    EXPECT_STREQ(agc.id, "capture:Auto Gain Control,0");
    EXPECT_EQ(agc.kind, CARD_CONTROL_SWITCH);
    EXPECT_TRUE(agc.agc);
    EXPECT_TRUE(agc.sw_on);
    EXPECT_STREQ(cap.controls[3].id, "capture:Capture Source,1");
    // A plain switch on the capture side is not taken for gain control; the name decides.
    EXPECT_FALSE(cap.controls[3].agc);

    // A muting minimum without a usable first step loses its dB scale.
    FakeCard d;
    // The minimum reads -99999 dB, and no level for the step above it is set here, so there is
    // nothing to start a scale from. The dB fields must then be 0 and not carry the -99999
    // through.
    d.add("Master", level(0, 10, 0, true, -99999.0f, 0.0f, -99999.0f), mixer_side{});
    ASSERT_EQ(am_build(&d.ops, &d, AM_SIDE_PLAYBACK, &pb), 1);
    EXPECT_TRUE(pb.controls[0].mute_at_min);
    EXPECT_FALSE(pb.controls[0].has_db);
    EXPECT_EQ(pb.controls[0].db_min, 0.0f);
    EXPECT_EQ(pb.controls[0].db_now, 0.0f);
    // At most 16 controls.
    FakeCard many;
    // The twenty elements share a name and differ by index. The list is cut at CARD_CONTROLS_MAX
    // and the build still succeeds with that count.
    for (unsigned i = 0; i < 20; i++) many.add("PCM", level(0, 5, 1), mixer_side{}, i);
    EXPECT_EQ(am_build(&many.ops, &many, AM_SIDE_PLAYBACK, &pb), CARD_CONTROLS_MAX);
}

TEST(CardMixer, Changes) {
    // A call string reads as kind, element index, side and value: "raw 1 capture 16" sets element
    // 1. Mic's capture range is 0 to 16, so 99 becomes 16 and -3 becomes 0, without an error. An
    // empty call next to an error means the request was turned down before the card was touched;
    // the two refused rows do reach it.
    struct Case {
        const char *name;
        int side;
        // The id is looked up among the controls listed for that side. "playback:Mic,0" is
        // therefore unknown, although the card's Mic element has a playback level.
        const char *id;
        // Fields a row leaves out are false or zero, so the *_given flags tell a level of 0 from
        // no level at all.
        mixer_request req;
        bool refuse;
        const char *error;  // "" on success
        // Just the last call is compared. In the row with both dB and a switch it is the switch
        // call, so the switch has to be handled after the level.
        const char *call;   // the last call made, "" for none
    } cases[] = {
        {"raw clamped", AM_SIDE_PLAYBACK, "playback:Speaker,0", {.raw_given = true, .raw = 150}, false, "",
         "raw 0 playback 150"},
        {"raw above the top", AM_SIDE_CAPTURE, "capture:Mic,0", {.raw_given = true, .raw = 99}, false, "",
         "raw 1 capture 16"},
        {"raw below the bottom", AM_SIDE_CAPTURE, "capture:Mic,0", {.raw_given = true, .raw = -3}, false, "",
         "raw 1 capture 0"},
        {"dB and switch", AM_SIDE_CAPTURE, "capture:Mic,0",
         {.db_given = true, .db = -12.0f, .on_given = true, .on = false}, false, "", "switch 1 capture off"},
        {"nothing asked", AM_SIDE_PLAYBACK, "playback:Speaker,0", {}, false, "give a level (raw or db) and/or on",
         ""},
        {"both levels", AM_SIDE_PLAYBACK, "playback:Speaker,0",
         {.raw_given = true, .raw = 3, .db_given = true, .db = 1.0f}, false,
         "give the level in steps (raw) or in dB, not both", ""},
        {"unknown control", AM_SIDE_PLAYBACK, "playback:Mic,0", {.raw_given = true, .raw = 3}, false,
         "the card has no control playback:Mic,0", ""},
        {"level on a switch", AM_SIDE_CAPTURE, "capture:Auto Gain Control,0", {.raw_given = true, .raw = 1}, false,
         "Auto Gain Control is a switch: give on (true or false)", ""},
        {"switch on a switch", AM_SIDE_CAPTURE, "capture:Auto Gain Control,0", {.on_given = true, .on = false},
         false, "", "switch 4 capture off"},
        {"dB without a scale", AM_SIDE_PLAYBACK, "playback:Line Out,0", {.db_given = true, .db = -3.0f}, false,
         "Line Out has no dB scale: give the level in steps (raw)", ""},
        {"switch without one", AM_SIDE_PLAYBACK, "playback:Line Out,0", {.on_given = true, .on = true}, false,
         "Line Out has no on/off switch", ""},
        {"refused level", AM_SIDE_PLAYBACK, "playback:Speaker,0", {.raw_given = true, .raw = 3}, true,
         "the sound system refused the new level of Speaker", "raw 0 playback 3"},
        {"refused switch", AM_SIDE_CAPTURE, "capture:Capture Source,1", {.on_given = true, .on = true}, true,
         "the sound system refused to switch Capture Source", "switch 5 capture on"},
    };
    for (const Case &c : cases) {
        // A fresh card for each row, so that neither changed levels nor recorded calls carry over
        // from the row before.
        FakeCard card = usb_card();
        card.refuse = c.refuse;
        // Filled beforehand to show that a successful change clears the text, since the expected
        // error is then "".
        char error[200] = "stale";
        EXPECT_EQ(am_apply(&card.ops, &card, c.side, c.id, &c.req, error, sizeof error), c.error[0] == '\0')
            << c.name;
        EXPECT_STREQ(error, c.error) << c.name;
        EXPECT_EQ(card.calls.empty() ? "" : card.calls.back(), c.call) << c.name;
    }
}

TEST(CardMixer, NameRules) {
    // The near misses show the rule: a digit may follow "Mic" (Mic2) but not just any letter
    // (Mice), while Microphone counts as a word of its own. The word may come last, as in Front
    // Mic. "Line" is an input until "Out" follows it.
    const struct {
        const char *name;
        bool input, agc;
    } rows[] = {{"Mic Boost", true, false},   {"Microphone", true, false}, {"Line", true, false},
                {"Line Out", false, false},   {"Master", false, false},    {"PCM", false, false},
                {"Mic2", true, false},        {"Mice", false, false},      {"Front Mic", true, false},
                {"Auto Gain Control", false, true}, {"Digital AGC", false, true}, {"Capture", true, false}};
    for (const auto &r : rows) {
        EXPECT_EQ(am_name_is_input(r.name), r.input) << r.name;
        EXPECT_EQ(am_name_is_agc(r.name), r.agc) << r.name;
    }
}

TEST(CardMixer, AlsaDeviceNamesAndUsbIds) {
    // The card is the text after "CARD=" up to a comma, or the bare value after "hw:". An empty
    // device name gets the same answer as "default". A dmix name is refused even though it names a
    // card, because the device type is what rules it out.
    const struct {
        const char *device;
        const char *card;  // nullptr: refused with error
        const char *error;
    } rows[] = {
        {"hw:1", "1", ""},
        {"plughw:CARD=Device,0", "Device", ""},
        {"sysdefault:CARD=CODEC", "CODEC", ""},
        {"front:CARD=PCH,DEV=0", "PCH", ""},
        {"default", nullptr,
         "Zevra is using the system's default sound device (default), which may be the desktop's sound server "
         "rather than one card, so there is no one card whose levels could be shown."},
        {"", nullptr,
         "Zevra is using the system's default sound device (default), which may be the desktop's sound server "
         "rather than one card, so there is no one card whose levels could be shown."},
        {"dmix:CARD=PCH", nullptr,
         "Zevra is using dmix, which sits between Zevra and the sound card, so the card's own levels are not "
         "reached from here."},
        {"hw:", nullptr, "the device name hw: does not name a card"},
        {"hw:CARD=,0", nullptr, "the device name hw:CARD=,0 does not name a card"},
    };
    for (const auto &r : rows) {
        // The "x" must be gone after a refusal, so the parser has to empty the card buffer as well
        // as fill in the error.
        char card[64] = "x", error[300] = "";
        EXPECT_EQ(am_alsa_card_token(r.device, card, sizeof card, error, sizeof error), r.card != nullptr)
            << r.device;
        EXPECT_STREQ(card, r.card ? r.card : "") << r.device;
        EXPECT_STREQ(error, r.error) << r.device;
    }
    // Each half needs its four hex digits, so "d8c:14" fails. White space may end the id, and what
    // follows a space is ignored, but a letter straight after the last digit makes it invalid.
    const struct {
        const char *text;
        bool ok;
        uint16_t vendor, product;
    } ids[] = {{"0d8c:0014", true, 0x0d8c, 0x0014}, {"0d8c:0014\n", true, 0x0d8c, 0x0014},
               {"08bb:29c6 x", true, 0x08bb, 0x29c6}, {"0d8c:0014x", false, 0, 0},
               {"d8c:14", false, 0, 0},               {"", false, 0, 0}};
    for (const auto &r : ids) {
        // Both start at 0 and refused rows expect 0, so a refusal must not leave half-parsed
        // numbers behind.
        uint16_t v = 0, p = 0;
        EXPECT_EQ(am_parse_usbid(r.text, &v, &p), r.ok) << r.text;
        EXPECT_EQ(v, r.vendor);
        EXPECT_EQ(p, r.product);
    }
}

TEST(CardMixer, FrontByBackend) {
    // One view is reused for all the calls below, so each of them has to set the fields checked
    // after it, such as count going to 0.
    card_level_view v{};
    audio_mixer_view(AUDIO_BACKEND_NULL, AM_SIDE_CAPTURE, nullptr, &v);
    EXPECT_FALSE(v.settable);
    EXPECT_STREQ(v.reason, "The null audio backend has no sound card, so there are no card levels.");
    EXPECT_STREQ(v.no_control, "The null audio backend has no sound card, so there are no card levels to set.");
    char error[300];
    // A well-formed request, so the refusals below come from the backend or the card and not from
    // the request itself.
    const mixer_request req{.raw_given = true, .raw = 3};
    EXPECT_FALSE(audio_mixer_set(AUDIO_BACKEND_NULL, AM_SIDE_CAPTURE, "", "capture:Mic,0", &req, error, sizeof error));
    EXPECT_STREQ(error, "the null audio backend has no sound card levels");
    // The sound card backend on the default device, or on a card that is not there.
    audio_mixer_view(AUDIO_BACKEND_ALSA, AM_SIDE_PLAYBACK, "default", &v);
    EXPECT_FALSE(v.settable);
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(std::string(v.reason).rfind("Zevra is using the system's default sound device (default), ", 0), 0u);
    EXPECT_NE(std::string(v.advice).find("alsamixer"), std::string::npos);
    // A card name that should exist on no machine gives the same outcome with or without sound
    // hardware.
    audio_mixer_view(AUDIO_BACKEND_ALSA, AM_SIDE_CAPTURE, "hw:CARD=ZevraNoSuchCard", &v);
    EXPECT_FALSE(v.settable);
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(std::string(v.reason).rfind("the sound card ZevraNoSuchCard has no mixer the sound system could open", 0),
              0u)
        << v.reason;
    EXPECT_FALSE(audio_mixer_set(AUDIO_BACKEND_ALSA, AM_SIDE_CAPTURE, "hw:CARD=ZevraNoSuchCard", "capture:Mic,0", &req,
                                 error, sizeof error));
    uint16_t vendor = 0, product = 0;
    // The USB id lookup has no error text, so false is its whole answer for an absent card as well
    // as for the null backend.
    EXPECT_FALSE(audio_mixer_usb_id(AUDIO_BACKEND_ALSA, "hw:CARD=ZevraNoSuchCard", &vendor, &product));
    EXPECT_FALSE(audio_mixer_usb_id(AUDIO_BACKEND_NULL, "hw:0", &vendor, &product));
}

TEST(CardMixer, Holds) {
    // The number of ended holds is shared by the whole process and may already be above 0 when
    // this runs, so the check at the end compares against this starting value.
    const int ends = audio_card_hold_ends();
    EXPECT_FALSE(audio_card_held());
    audio_card_hold_begin();
    EXPECT_TRUE(audio_card_held());
    // Each begin needs its end. A hold left open here would still be in force for whatever runs
    // later in the same process.
    audio_card_hold_end();
    EXPECT_FALSE(audio_card_held());
    // The count goes up by one over a full begin and end, so comparing two readings reveals a hold
    // that came and went in between, which audio_card_held alone would miss.
    EXPECT_EQ(audio_card_hold_ends(), ends + 1);
}

}  // namespace
