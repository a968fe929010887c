// The ";zevra:" declarations of a rig file as one table: the lines of a case, the fields they
// fill, and the "rig_file_key_ignored" warnings (with their why) of the lines refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/rig/omnirig_parse.h"
#include "tests/support/log_events.h"

namespace {

// Runs small rig files through omnirig_parse and checks both what the ";zevra:" lines leave in the
// descriptor and which of them are refused. Every row of cases() holds its lines, the warnings
// expected in order and a check on the result. The single test joins the lines into a text, parses
// it into a new descriptor, gathers the warnings from the recorded log events and then calls the
// check. A refused line does not fail the parse; it shows only as a warning and in the fields.
// Keys differ in what a repeated or refused line does to an earlier good one, and many rows exist
// to pin that down.
const char *const kValue = "the value is not one this key takes";
// Compared word for word with the logged reason, so a change of the parser's wording has to be
// made here too.
const char *const kStatusSide =
    "status_side=b or status_side=tx belongs at the top of a [STATUS] section, before its Value and Flag lines, once";

// One row of the table. The order of the lines matters, because a line is judged by the section it
// stands in and by the lines before it.
struct decl_case {
    const char *name;
    std::vector<std::string> lines;       // declarations (";zevra: " is added) or raw lines ("[...", "Command=...", "Value...")
    std::vector<std::string> warnings;    // "key: why" of each refused line, in order
    // Returns nothing, as the ASSERT macros need. A failed ASSERT leaves only this function, so
    // the remaining rows still run.
    std::function<void(const omnirig_desc &)> check;
};

// Takes the length from the descriptor and not from a terminating zero, so a zero byte inside a
// command would be kept in the comparison.
std::string cmd_text(const uint8_t *bytes, int32_t len) { return std::string(reinterpret_cast<const char *>(bytes), size_t(len)); }

// A complete read line: command, end of the reply, start, length and format of the value. It is a
// std::string so that a key in quotes can be joined to it with +.
const std::string kRead = "(PC;)|(;)|2|3|vfText";

// A row's check sees the state after all of its lines, so a good line followed by a refused one
// shows whether the refusal also undid the good one.
std::vector<decl_case> cases() {
    return {
        // ---- CAT reads, power, keying, serial port ----
        {"read with a reply end", {"meter_alc=(FA;)|(;)|2|9|vfText"}, {}, [](const omnirig_desc &s) {
             EXPECT_TRUE(s.meter_alc.valid);
             // A reply is bounded either by an end byte or by a fixed length, and the one not
             // given stays 0. The third field decides: (;) in brackets is an end byte, a bare
             // number as in the next row is a length.
             EXPECT_EQ(s.meter_alc.reply_end, ';');
             EXPECT_EQ(s.meter_alc.reply_len, 0);
             EXPECT_EQ(s.meter_alc.value.start, 2);
             EXPECT_EQ(s.meter_alc.value.len, 9);
         }},
        {"read with a reply length", {"meter_po=(FA;)|14|2|9|vfText"}, {}, [](const omnirig_desc &s) {
             EXPECT_EQ(s.meter_po.reply_len, 14);
             EXPECT_EQ(s.meter_po.reply_end, 0);
         }},
        {"read lengths 0 and 129, and a later bad line removing a good one",
         {"meter_alc=(FA;)|0|2|9|vfText", "meter_po=(FA;)|129|2|9|vfText", "power_read=" + kRead, "power_read=(PC;)|(;)|2|0|vfText"},
         {"meter_alc: " + std::string(kValue), "meter_po: " + std::string(kValue), "power_read: " + std::string(kValue)},
         [](const omnirig_desc &s) { EXPECT_FALSE(s.power_read.valid); }},
        {"power lines and their shapes",
         {"power_set=(PC000;)|2|3|vfText|1|0|(PC1..;)", "power_set=(PC000;)|2|3|vfText|1|0|(PC1..;)",
          "power_set=(PC000;)|2|3|vfText", "power_set=(PC000;)|2|3|vfText", "power_set=(PC000;)|2|3|vfText|1|0|50.43.??",
          "power_set=(PC000;)|2|3|vfText|1|0|(....)", "power_set=(PC000;)|2|3|vfText|1|0|??.??",
          "power_set=(PC000;)|2|3|vfText|1|0|(PC2..;)", "power_set=(PC000;)|2|3|vfText|1|0|(PC3..;)"},
         {"power_set: " + std::string(kValue), "power_set: " + std::string(kValue), "power_set: " + std::string(kValue),
          "power_set: " + std::string(kValue), "power_set: " + std::string(kValue)},
         [](const omnirig_desc &s) {
             // Of nine lines four stay: the first PC1 shape, the first line without a shape, the
             // hexadecimal shape and PC2. A repeated shape, a second unshaped line and the two
             // shapes made of wildcards alone are refused. PC3 is well formed but comes when four
             // lines are already held.
             EXPECT_EQ(s.power_set_count, 4);
             EXPECT_TRUE(s.power_reply_shaped);
             EXPECT_EQ(s.power_sets[0].shape.len, 6);
             EXPECT_EQ(s.power_sets[2].shape.len, 3);
             EXPECT_EQ(s.power_sets[2].shape.mask[2], 0);
             // The brackets only mark the command as text and are not among its bytes.
             EXPECT_EQ(cmd_text(s.power_set.cmd, s.power_set.len), "PC000;");
         }},
        {"power_min watts fill their field", {"power_min=(PC005;)|5W", "power_min=(PC005;)|5"}, {"power_min: " + std::string(kValue)},
         [](const omnirig_desc &s) {
             // "5W" is refused because the watts must be a bare number. The refused line takes no
             // place, so the count is 1, and it does not stop the good line after it.
             EXPECT_TRUE(s.has_power_min);
             EXPECT_EQ(s.power_min_watts, 5.0);
             EXPECT_EQ(s.power_min_count, 1);
         }},
        {"power unit", {"power_unit=Watts", "power_unit=dBm"}, {"power_unit: " + std::string(kValue)},
         [](const omnirig_desc &s) { EXPECT_TRUE(s.power_in_watts); }},
        {"SWR meter points",
         {"meter_swr=(RM6;)|(;)|3|4|vfText|1|0|0:1,50:1.5,100:3|measured"}, {}, [](const omnirig_desc &s) {
             EXPECT_TRUE(s.meter_swr.valid);
             EXPECT_EQ(s.swr_point_count, 3);
             // Points are pairs of a meter reading and its SWR, and swr_value keeps their order,
             // so index 2 belongs to the pair 100:3.
             EXPECT_EQ(s.swr_value[2], 3.0);
             EXPECT_STREQ(s.swr_confidence, "measured");
         }},
        {"SWR points not rising, falling, single; a refused line removes the good one",
         {"meter_swr=(RM6;)|(;)|3|4|vfText|1|0|0:1,50:1.5,100:3|measured", "meter_swr=(RM6;)|(;)|3|4|vfText|1|0|0:1,0:2|measured",
          "meter_swr=(RM6;)|(;)|3|4|vfText|1|0|0:2,50:1.5|measured", "meter_swr=(RM6;)|(;)|3|4|vfText|1|0|0:1|measured"},
         {"meter_swr: " + std::string(kValue), "meter_swr: " + std::string(kValue), "meter_swr: " + std::string(kValue)},
         [](const omnirig_desc &s) {
             // The first line is good and is still lost: a refused meter_swr line clears the meter
             // together with its points. The three refused lines repeat the reading 0, let the SWR
             // fall from 2 to 1.5, and give a single point.
             EXPECT_FALSE(s.meter_swr.valid);
             EXPECT_EQ(s.swr_point_count, 0);
         }},
        {"SWR flag, firmware, mode source",
         {"swr_flag=(RM9;)|(;)|3|1|vfText|1|0|Inferred", "firmware_read=(FV;)|(;)|2|4|measured",
          "firmware_read=(FV;)|5|2|4|measured", "mode_source=(EX071;)|(;)|5|1|vfText|1|0|1|manual-verified"},
         {"firmware_read: " + std::string(kValue)}, [](const omnirig_desc &s) {
             EXPECT_TRUE(s.swr_flag.valid);
             // The line says "Inferred"; confidence words are stored in lower case.
             EXPECT_STREQ(s.swr_flag_confidence, "inferred");
             // The value starts at byte 2 and is 4 long, so it ends at 6, past the reply of 5. The
             // line before it had an end byte and was good, but the refusal removes it as well.
             EXPECT_FALSE(s.firmware_read.valid);  // the text does not fit the fixed reply of 5
             EXPECT_TRUE(s.mode_source.valid);
             // The 1 after the multiplier and offset is the code kept for the comparison, not part
             // of the scaling.
             EXPECT_EQ(s.mode_source_code, 1.0);
         }},
        {"ids share the first command and reply length",
         {"id=(ID;)|(ID0999;)|Radio A", "id=(ID;)|(ID0998;)|Radio B", "id=(IX;)|(ID0997;)|Other", "id=(ID;)|(ID09;)|Short"},
         {"id: " + std::string(kValue), "id: " + std::string(kValue)}, [](const omnirig_desc &s) {
             // Radio B has the same command and an answer of the same 7 bytes as Radio A, so one
             // question can tell them apart. IX; is another command, and (ID09;) is only 5 bytes
             // long, so both are refused.
             EXPECT_EQ(s.id_count, 2);
             EXPECT_TRUE(s.has_id);
             EXPECT_STREQ(s.id_labels[1], "Radio B");
         }},
        {"keying: the first line counts, bars between its fields",
         {"keying=line|dtr|measured", "keying=line|rts|measured", "[pmFreq]", "Command=(FA;)"}, {},
         [](const omnirig_desc &s) {
             // dtr gives 2 and the later rts line is passed over without a warning, unlike a line
             // that cannot be read. The raw section lines after it change nothing.
             EXPECT_EQ(s.keying_line, 2);
             EXPECT_STREQ(s.keying_confidence, "measured");
         }},
        {"keying with blanks instead of bars", {"keying=line rts measured"}, {"keying: " + std::string(kValue)},
         [](const omnirig_desc &s) { EXPECT_EQ(s.keying_line, 0); }},
        {"serial lines and handshake",
         {"serial_lines=dtr:on", "serial_lines=dtr:high", "serial_handshake=hardware  ", "serial_handshake=xon"},
         {"serial_lines: " + std::string(kValue), "serial_handshake: " + std::string(kValue)}, [](const omnirig_desc &s) {
             // "dtr:high" is refused but dtr:on stays in force, so here a bad line does not undo a
             // good one as it does for the reads. serial_rts stays 0 because no line names it.
             EXPECT_EQ(s.serial_dtr, 2);
             EXPECT_EQ(s.serial_rts, 0);
             // The blanks after "hardware" are dropped before the word is compared.
             EXPECT_EQ(s.serial_handshake, 1);
         }},
        {"cat_iface and poll", {"cat_iface=16", "cat_iface=2", "poll=20", "poll=6000", "poll=250", "poll=300"},
         {"cat_iface: " + std::string(kValue), "poll: " + std::string(kValue), "poll: " + std::string(kValue)},
         [](const omnirig_desc &s) {
             // 16 is refused and the later 2 is taken, so a bad first line does not use up the
             // key.
             EXPECT_EQ(s.cat_iface, 2);
             // 20 and 6000 are outside the range taken, 250 is the first good value, and 300 comes
             // too late and is ignored without a warning.
             EXPECT_EQ(s.poll_ms, 250);
         }},
        {"transmit validation", {"cat_ptt_transmit_validation_ms=256", "cat_ptt_transmit_validation_ms=100"}, {"cat_ptt_transmit_validation_ms: " + std::string(kValue)},
         [](const omnirig_desc &s) {
             // The flag tells a declared time from none, which the number alone could not do once
             // it is 0.
             EXPECT_TRUE(s.tx_validation_set);
             EXPECT_EQ(s.tx_validation_ms, 100);
         }},
        {"auto_poll clears the validation", {"cat_ptt_transmit_validation_ms=100", "cat_ptt_transmit_validation_ms= auto_poll "}, {},
         [](const omnirig_desc &s) {
             // Here the last line wins: auto_poll is read with the blanks around it removed, and
             // takes back the 100 set before it.
             EXPECT_FALSE(s.tx_validation_set);
             EXPECT_EQ(s.tx_validation_ms, 0);
         }},
        {"side_b_command in a mode section, once, with a confidence",
         {"[pmTx]", "side_b_command=(TX1;)", "[pmDIG_U]", "side_b_command=(MB9;)|measured", "side_b_command=(MB8;)",
          "[pmSSB_U]", "side_b_command=(MB2;)|guessed"},
         {"side_b_command: side_b_command= is one command (and a confidence) inside a mode section ([pmSSB_U], [pmDIG_U], ...), once per section",
          "side_b_command: side_b_command= is one command (and a confidence) inside a mode section ([pmSSB_U], [pmDIG_U], ...), once per section",
          "side_b_command: side_b_command= is one command (and a confidence) inside a mode section ([pmSSB_U], [pmDIG_U], ...), once per section"},
         [](const omnirig_desc &s) {
             // The array is indexed by mode number, 8 for pmDIG_U and 2 for pmSSB_U. TX1 is
             // refused because pmTx is not a mode section, and MB8 because the section already has
             // its command; MB9 stays.
             EXPECT_EQ(cmd_text(s.side_b_mode_set[8].bytes, s.side_b_mode_set[8].len), "MB9;");
             // "guessed" is not a confidence word, so the whole line is refused and the mode keeps
             // length 0, meaning no command.
             EXPECT_EQ(s.side_b_mode_set[2].len, 0);
         }},
        {"status_side at the top of a STATUS section, once",
         {"status_side=b", "[STATUS1]", "Command=(FT;)", "status_side=tx", "status_side=b", "[STATUS2]",
          "Value1=2|11|vfText|1|0|pmFreq", "status_side=b", "[STATUS3]", "status_side=sideways"},
         {"status_side: " + std::string(kStatusSide), "status_side: " + std::string(kStatusSide),
          "status_side: " + std::string(kStatusSide), "status_side: " + std::string(kStatusSide)},
         [](const omnirig_desc &s) {
             // A Command line may come before status_side, so tx is taken in the first section.
             // The b after it is refused as a second one and does not replace it.
             EXPECT_TRUE(s.status[0].side_tx);
             EXPECT_FALSE(s.status[0].side_b);
             // The line itself is good but follows Value1, and that alone is enough to refuse it.
             EXPECT_FALSE(s.status[1].side_b);
             EXPECT_FALSE(s.status[2].side_b || s.status[2].side_tx);
         }},
        // ---- facts and measurements ----
        {"unusable: an empty line gives the default, a second changes nothing",
         {"unusable=", "unusable=something else", "unusable_fix=key it by a line", "about=First", "about=Second"}, {},
         [](const omnirig_desc &s) {
             // An empty value still marks the radio as unusable and brings the default text. The
             // second line does not replace it, although its text says more.
             EXPECT_STREQ(s.unusable, "this radio cannot be used with Zevra");
             EXPECT_STREQ(s.unusable_fix, "key it by a line");
             EXPECT_STREQ(s.about, "First");
         }},
        {"frequency ranges",
         {"freq_range=14000000-14350000", "freq_range=14350000-14000000", "freq_range=14000000-", "freq_range=1-2",
          "freq_range=3-4", "freq_range=5-6", "freq_range=7-8", "freq_range=9-10", "freq_range=11-12", "freq_range=13-14",
          "freq_range=15-16"},
         {"freq_range: " + std::string(kValue), "freq_range: " + std::string(kValue), "freq_range: " + std::string(kValue)},
         [](const omnirig_desc &s) {
             // Nine of the eleven lines are well formed and only eight are held, so 15-16 is the
             // third warning. The other two are the reversed range and the one without an upper
             // end.
             EXPECT_EQ(s.freq_range_count, 8);
             EXPECT_EQ(s.freq_range_high[0], 14350000u);
         }},
        {"receive passbands",
         {"rx_passband=DIG_U|?-2800|3|text|source|measured", "rx_passband=DIG_L|?-?|3|text|source|measured",
          "rx_passband=FM|3000-2800|3|text|source|measured", "rx_passband=dig_u|300-2800|3|text|source|measured"},
         {"rx_passband: " + std::string(kValue), "rx_passband: " + std::string(kValue), "rx_passband: " + std::string(kValue)},
         [](const omnirig_desc &s) {
             // The last line names dig_u, which is the DIG_U of the first line, as modes are
             // compared without regard to case. The others are refused for having no known edge
             // and for a low edge above the high one.
             ASSERT_EQ(s.rx_passband_count, 1);
             // A ? for one edge is allowed and stored as 0, so 0 here means unknown and not a
             // filter that reaches down to 0 Hz.
             EXPECT_EQ(s.rx_passbands[0].low_hz, 0.0f);
             EXPECT_EQ(s.rx_passbands[0].high_hz, 2800.0f);
         }},
        {"timings",
         {"timing=key_to_rf|bench|-|20..35|12|bench-log|notes|measured", "timing=key_to_rf|bench|40|20..35|12|bench-log|notes|measured",
          "timing=key_to_rf|bench|-|20..35|0|bench-log|notes|measured", "timing=key_to_air|bench|-|20..35|12|bench-log|notes|measured",
          "carrier=tx_offset|bench|1.5|-3..3|4|manual|notes|inferred"},
         {"timing: " + std::string(kValue), "timing: " + std::string(kValue), "timing: " + std::string(kValue)},
         [](const omnirig_desc &s) {
             // Only the first timing line stays. The second has a median of 40 outside its range
             // 20..35, the third has 0 where the good line has 12, and key_to_air is not a known
             // timing.
             ASSERT_EQ(s.timing_count, 1);
             // A dash means that no median was given, and the flag says so.
             EXPECT_FALSE(s.timings[0].has_median);
             EXPECT_EQ(s.timings[0].range_high, 35.0f);
             // carrier= lines are counted apart from timing= lines, and their range may go below
             // zero, as -3..3 does.
             EXPECT_EQ(s.carrier_count, 1);
         }},
        {"tested and the FM facts: the first line counts",
         {"tested=bench|on the bench", "tested=field|on air", "fm_class=slow_hear|slow after transmit",
          "fm_class=slow_hear|again", "fm_squelch_audio=ungated|audio not gated", "fm_squelch_audio=gated|no"},
         {}, [](const omnirig_desc &s) {
             // For each of these keys a second line is ignored without a warning, even where it
             // says the opposite, as gated after ungated does.
             EXPECT_STREQ(s.tested, "bench");
             EXPECT_STREQ(s.tested_note, "on the bench");
             EXPECT_TRUE(s.fm_slow_hear);
             EXPECT_STREQ(s.fm_slow_hear_why, "slow after transmit");
             EXPECT_TRUE(s.fm_squelch_ungated);
             EXPECT_STREQ(s.fm_squelch_note, "audio not gated");
         }},
        {"FM facts with blanks instead of bars", {"fm_class=slow_hear slow after transmit"}, {"fm_class: " + std::string(kValue)},
         [](const omnirig_desc &s) { EXPECT_FALSE(s.fm_slow_hear); }},
        {"a seventeenth timing is refused", std::vector<std::string>(17, "timing=squelch_tail|bench|-|1..2|1|manual|n|inferred"),
         {"timing: " + std::string(kValue)}, [](const omnirig_desc &s) { EXPECT_EQ(s.timing_count, 16); }},
        // ---- settings and controls ----
        {"auto and setup settings are declared once by what they read",
         {"auto=filter|Filter|1|(SH;)|(;)|2|2|vfText|(SH00;)|2|2|vfText|inferred",
          "auto=width|Width|1|(SH;)|(;)|2|2|vfText|(SH00;)|2|2|vfText|inferred",
          "setup=filter2|Filter|1|(SH;)|(;)|2|2|vfText|(SH00;)|2|2|vfText|inferred",
          "setup=digit|Digit|123|(EX1;)|(;)|3|1|vfBcdLU|(EX1.;)|3|1|vfBcdLU|inferred",
          "setup=usb|USB|1|(EX064;)|(;)|5|1|vfText|(EX0640;)|5|1|vfText|inferred",
          "values=filter|enum:0=narrow,1=wide|measured", "values=usb|linear:first=0,last=1,base=0,step=1,unit=x,off=9:off|inferred|mode=data-usb",
          "values=filter|enum:0=narrow,0=wide|measured", "values=gain|linear:first=0,step=0,base=0|inferred",
          "values=nobody|enum:1=x|inferred", "values=filter|enum:2=mid|inferred", "values=filter|enum:3=third|inferred"},
         {"auto: " + std::string(kValue), "setup: " + std::string(kValue), "setup: " + std::string(kValue),
          "values: the values= line could not be read", "values: the values= line could not be read",
          "values: no auto= or setup= setting of that name", "values: a third table for one setting"},
         [](const omnirig_desc &s) {
             // width and filter2 ask for the same bytes as filter and are refused, and this holds
             // between auto= and setup= too. The digit line pairs 123 with a one-byte BCD field,
             // which holds at most 99.
             ASSERT_EQ(s.auto_count, 1);
             ASSERT_EQ(s.setup_count, 1);
             // The signature joins the command, start, length and format of the read. Name and
             // label are not in it, so renaming a setting does not make it a different one.
             EXPECT_STREQ(s.autos[0].signature, "SH;@2.2.text");
             // Kind 1 is an enum table and kind 2, further down, a linear one. The enum that gives
             // code 0 twice is refused without harm to this table.
             EXPECT_EQ(s.autos[0].tables[0].kind, 1);
             EXPECT_EQ(s.autos[0].tables[0].count, 2);
             // A setting holds two tables: 2=mid goes into the second place, and 3=third is
             // refused as one too many.
             EXPECT_EQ(s.autos[0].tables[1].codes[0], 2);
             EXPECT_EQ(s.setups[0].tables[0].kind, 2);
             // mode=data-usb limits the table to mode 8, the number that pmDIG_U has elsewhere.
             EXPECT_EQ(s.setups[0].tables[0].mode, 8);
             // off=9:off is kept apart from the linear run, which covers only the codes 0 to 1.
             EXPECT_TRUE(s.setups[0].tables[0].has_off);
             EXPECT_STREQ(s.setups[0].tables[0].unit, "x");
         }},
        {"a binary read command has a hexadecimal signature",
         {"auto=att|Att|1|FE.FE.94.E0.11.FD|8|6|1|vfBcdBU|FE.FE.94.E0.11.00.FD|5|1|vfBcdBU|inferred"}, {},
         [](const omnirig_desc &s) { EXPECT_STREQ(s.autos[0].signature, "FEFE94E011FD@6.1.bcdbu"); }},
        {"settings_if, manual steps and how-to notes",
         {"settings_if=(ID;)|(ID0999;)|Scripted radio", "settings_if=(ID;)|()|Broken", "manual=AGC|fast|Menu > AGC|why|inferred|when=fm",
          "manual=AGC|fast|inferred", "manual=AGC|fast|inferred|when=lsb", "manual=AGC|fast|a|b|c|inferred",
          "howto=alc|Keep ALC low|manual|measured", "howto=ALC|again|manual|measured", "howto=sound|x|y|inferred"},
         {"settings_if: " + std::string(kValue), "manual: " + std::string(kValue), "manual: " + std::string(kValue),
          "howto: " + std::string(kValue), "howto: " + std::string(kValue)},
         [](const omnirig_desc &s) {
             // The second line has an empty answer, (), and its refusal also takes away the good
             // condition before it.
             EXPECT_FALSE(s.has_settings_if);
             // The menu path and the reason may be left out, so the line with three fields counts
             // as the second step. when=lsb and the line with one field too many are refused.
             ASSERT_EQ(s.manual_count, 2);
             EXPECT_STREQ(s.manuals[0].when, "fm");
             EXPECT_STREQ(s.manuals[0].menu_path, "Menu > AGC");
             EXPECT_STREQ(s.manuals[0].why, "why");
             // ALC is the same topic as alc, so the second note is refused and the first one
             // stays.
             EXPECT_EQ(s.howto_count, 1);
         }},
        {"controls and the rule of their kind",
         {"control=tune|action|Tune|Starts the tuner|yes|inferred", "control_value=tune|1|Start|(AC111;)",
          "control_stop=tune|(AC110;)", "control_stop=tune|(AC112;)",
          "control=nb|switch|Noise blanker|The blanker|no|inferred|(NB;)|(;)|2|1|vfText", "control_value=nb|0|Off|(NB0;)",
          "control_value=nb|2|On|(NB1;)", "control=agc|choice|AGC|The AGC|no|inferred|(GT;)|(;)|2|1|vfText",
          "control_value=agc|0|Off|(GT0;)|5", "control_value=agc|5|Fast|(GT5;)", "control_value=agc|1|Slow|(GT1;)|2,3",
          "control=Bad|action|x|y|no|inferred", "control=sw|switch|x|y|yes|inferred|(NB;)|(;)|2|1|vfText",
          "control_stop=agc|(GT9;)"},
         {"control_stop: " + std::string(kValue), "control_value: " + std::string(kValue), "control: " + std::string(kValue),
          "control: " + std::string(kValue), "control_stop: " + std::string(kValue),
          "control: a switch has exactly two values, 0 (off) and 1 (on)"},
         [](const omnirig_desc &s) {
             // The switch nb reads well line by line but ends up with the values 0 and 2. That can
             // be judged only when all lines are known, so its warning comes last, the control is
             // dropped, and agc moves up to index 1.
             ASSERT_EQ(s.control_count, 2);
             EXPECT_STREQ(s.controls[0].name, "tune");
             // (AC110;) is kept and the second stop is refused. The stop for agc is refused as
             // well, because agc is a choice and not an action.
             EXPECT_TRUE(s.controls[0].has_stop);
             EXPECT_TRUE(s.controls[0].transmits);
             EXPECT_STREQ(s.controls[1].name, "agc");
             // The Off value also claims code 5, so the Fast line with code 5 is refused. Off and
             // Slow remain.
             EXPECT_EQ(s.controls[1].value_count, 2);
             // The second index runs over the extra codes of one value: Slow has code 1 and also
             // answers to 2 and 3.
             EXPECT_EQ(s.controls[1].also_codes[1][0], 2);
             EXPECT_TRUE(s.controls[1].readable);
         }},
        // ---- connections, sound card, audio path ----
        {"interfaces",
         {"interface=cat|cat-serial|cat|-|usb=1234:abcd,if=0|CAT port|maker manual|inferred",
          "interface=cat2|cat-serial|cat|-|usb=1234:abc|CAT port|maker manual|inferred",
          "interface=cat3|cat-serial|cat|-|usb=1234:abcdx|CAT port|maker manual|inferred",
          "interface=cat4|cat-serial|cat|-|if=16|CAT port|maker manual|inferred",
          "interface=Key|key-serial|rts|-|if=1|Key port|maker manual|inferred",
          "interface=key|key-serial|rts,dtr|baud=9600|if=1|Key port|maker manual|inferred",
          "interface=snd|audio|audio-in,audio-out|capture_channel=left|-|Sound|manual|inferred",
          "interface=snd|audio|audio-in|capture_channel_b=right|usb=08bb:29c6|Sound|manual|inferred",
          "interface=snd|AUDIO|audio-in,audio-out|capture_channel=left,capture_channel_b=right|usb=08bb:29c6,alsa=CODEC|Sound|manual|inferred",
          "interface=vox|key-audio|audio-out,audio-in|-|-|Keys by audio|manual|inferred",
          "interface=vox|key-audio|audio-out|-|-|Keys by audio|manual|inferred",
          "interface_rule=cat,key|never_open_together|one USB device|manual|inferred",
          "interface_rule=cat,later|never_open_together|x|manual|inferred",
          "interface=lan|lan|cat|-|-|Network|manual|inferred", "interface=six|lan|cat|-|-|Network|manual|inferred",
          "interface=seven|lan|cat|-|-|Network|manual|inferred"},
         {"interface: " + std::string(kValue), "interface: " + std::string(kValue), "interface: " + std::string(kValue),
          "interface: " + std::string(kValue), "interface: " + std::string(kValue), "interface: " + std::string(kValue),
          "interface: " + std::string(kValue), "interface_rule: " + std::string(kValue), "interface: " + std::string(kValue)},
         [](const omnirig_desc &s) {
             // The six held are cat, key, snd, vox, lan and six; seven is well formed but finds no
             // place. A refused line does not use up its name, so key and snd are still accepted
             // after earlier attempts were refused.
             EXPECT_EQ(s.interface_count, 6);
             EXPECT_EQ(s.cat_iface, 0);
             // Vendor and product are read as hexadecimal and need exactly four digits each: abc
             // and abcdx are both refused.
             EXPECT_EQ(s.interfaces[0].usb_vid, 0x1234);
             EXPECT_EQ(s.interfaces[0].usb_pid, 0xabcd);
             // What an interface carries is a set of bits, so rts,dtr gives two bits at once.
             EXPECT_EQ(s.interfaces[1].carries, 2 | 4);
             EXPECT_EQ(s.interfaces[1].baud, 9600);
             // The line says AUDIO; the kind is stored in lower case, while an upper case letter
             // in a name, as in Key, gets the line refused.
             EXPECT_STREQ(s.interfaces[2].kind, "audio");
             EXPECT_EQ(s.interfaces[2].capture_channel_b, 2);
             EXPECT_STREQ(s.interfaces[2].alsa, "CODEC");
             // A rule may name only interfaces declared above it. cat and key are, but "later" is
             // not, so the second rule is refused.
             EXPECT_EQ(s.interface_rule_count, 1);
         }},
        {"sound levels, key audio, via",
         {"sound_level=capture|Mic Capture Volume|50|level|manual|inferred", "sound_level=record|Mic|50|t|s|inferred",
          "key_audio=150|300|tone keys it|manual|measured", "key_audio=9999|300|again|manual|measured",
          "via=usb-box.ini|the box carries the audio", "via=other|second", "via=a/b.ini|slash"},
         {"sound_level: " + std::string(kValue), "via: " + std::string(kValue), "via: " + std::string(kValue)},
         [](const omnirig_desc &s) {
             EXPECT_EQ(s.sound_level_count, 1);
             EXPECT_TRUE(s.sound_levels[0].capture);
             // The second key_audio line is passed over without a warning, because the first one
             // counts.
             EXPECT_EQ(s.key_audio_lead_ms, 150);
             // Both later via lines are refused with a warning, and the file named first stays.
             EXPECT_STREQ(s.via_file, "usb-box.ini");
         }},
        {"response curves",
         {"af_tx=usb|bench-po-meter|dummy load|notes|measured|300:-3,1000:0,2700:-3",
          "af_rx=usb|bench-rx-dbfs|x|y|measured|300:-3,300:0", "gd_tx=usb|manual|x|y|measured|30000:0,30001:0",
          "gd_rx=usb|manual|x|y|measured|300:0"},
         {"af_rx: " + std::string(kValue), "gd_tx: " + std::string(kValue), "gd_rx: " + std::string(kValue)},
         [](const omnirig_desc &s) {
             // Only af_tx stays. af_rx repeats 300 where the frequencies must rise, gd_tx goes up
             // to 30001, and gd_rx has a single point, which makes no curve.
             ASSERT_EQ(s.af_count, 1);
             EXPECT_EQ(s.af[0].point_count, 3);
             EXPECT_STREQ(s.af[0].how, "bench-po-meter");
         }},
        {"unknown keys and the keys the line loop reads pass quietly",
         {"whatever=1", "name=Model X", "name=Model Y"}, {},
         [](const omnirig_desc &s) { EXPECT_STREQ(s.name, "Model X"); }},
    };
}

TEST(RigFileDeclarations, TableOfLines) {
    for (const decl_case &c : cases()) {
        // Has to come before the parse, so that the warnings gathered below belong to this row
        // alone.
        log_events_start();
        std::string text;
        // Section headers, Command= and Value lines go in as they are, the rest gets the prefix.
        // The test is case-sensitive and relies on it: Value1= is a raw line, but values= is a
        // declaration and must have the prefix.
        for (const std::string &l : c.lines)
            text += (l[0] == '[' || l.rfind("Command=", 0) == 0 || l.rfind("Value", 0) == 0 ? l : ";zevra: " + l) + "\n";
        // Each row gets its own descriptor, so nothing declared in one can show up in the next.
        auto s = std::make_unique<omnirig_desc>();
        // Refused lines must still give 0. A failure here ends the whole table, not only this row.
        ASSERT_EQ(omnirig_parse(text.data(), text.size(), s.get()), 0) << c.name;
        std::vector<std::string> got;
        for (const std::string &e : log_events_named("rig_file_key_ignored"))
            got.push_back(log_event_text(e, "key") + ": " + log_event_text(e, "why"));
        // Compares number, order and wording at once, so a row with an empty list also proves that
        // nothing was refused.
        EXPECT_EQ(got, c.warnings) << c.name;
        // Adds the row's name to failures inside the check, whose own messages do not tell which
        // row they belong to.
        SCOPED_TRACE(c.name);
        c.check(*s);
    }
}

}  // namespace
