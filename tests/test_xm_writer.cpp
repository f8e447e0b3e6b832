// The XM writer: the bytes it lays out, and what libopenmpt makes of them.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "content/xm_writer.h"
#include "tests/music_fixture.h"

namespace {

// Lets the smart pointer release a module through the library's C call. unique_ptr does not call
// its deleter for null, so a failed load needs no extra care.
struct ModuleDeleter {
    void operator()(openmpt_module* m) const { openmpt_module_destroy(m); }
};
using Module = std::unique_ptr<openmpt_module, ModuleDeleter>;

// A refusal is reported with the writer's own message. The helper has a return value and so cannot
// use ASSERT; the test runs on with whatever bytes came back.
std::vector<uint8_t> Write(const XmModule& m) {
    std::vector<uint8_t> bytes;
    char error[256] = "";
    EXPECT_TRUE(Xm_Write(m, &bytes, error, sizeof error)) << error;
    return bytes;
}

// Gives a null Module when the library rejects the bytes, so callers check it before use. The
// "stop" setting makes reads return 0 frames once the song is over, which the row test relies on
// for its last check.
Module Load(const std::vector<uint8_t>& bytes) {
    Module m(openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr));
    if (m) openmpt_module_ctl_set_text(m.get(), "play.at_end", "stop");
    return m;
}

// Reads a little-endian number of up to four bytes, starting from the highest: bytes 04 01 give 1,
// then 1 << 8 | 4 = 0x0104. at() throws past the end, so a file that is too short fails the test
// instead of reading foreign memory.
uint32_t Le(const std::vector<uint8_t>& b, size_t offset, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(offset + i);
    return v;
}

// Renders frames of stereo float.
std::vector<float> Render(openmpt_module* m, size_t frames) {
    std::vector<float> out(frames * 2);
    // The player may deliver fewer frames than asked for. The vector is cut to what came, so its
    // size tells the real length.
    const size_t got = openmpt_module_read_interleaved_float_stereo(m, 44100, frames, out.data());
    out.resize(got * 2);
    return out;
}

// Covers the frames from `from` up to but not including `to` in one channel of interleaved stereo.
// The range must not be empty and must lie inside the rendered vector, as neither is checked.
double Rms(const std::vector<float>& s, size_t from, size_t to, int channel) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(s[i * 2 + channel]) * s[i * 2 + channel];
    return std::sqrt(e / double(to - from));
}

// A module of one channel pair whose only instrument holds one sample.
XmModule OneSampleModule(std::vector<int16_t> data) {
    XmModule m = Xm_NewModule("one", 2, 6, 125);
    // At speed 6 and tempo 125 a tick lasts 2.5 / 125 = 0.02 s and a row 0.12 s, so 64 rows give
    // 7.68 s. That is longer than any render made from this module below.
    Xm_AddPattern(&m, 64);
    m.orders = {0};
    // Xm_AddInstrument returns the number that cells use, counted from 1, and Xm_GetInstrument
    // takes that same number. Here it is 1, the instrument named by the cell below.
    XmSample* s = Xm_AddSample(Xm_GetInstrument(&m, Xm_AddInstrument(&m, "i")), "s");
    s->data = std::move(data);
    *Xm_GetCell(&m, 0, 0, 0) = XmCell{XM_NOTE_C4, 1, 0, 0, 0};
    return m;
}

// The phase starts at 0. If hz * frames / rate is a whole number, the end runs smoothly into the
// start and the data can be looped without a click; the callers choose their lengths that way.
std::vector<int16_t> Sine(double hz, double rate, size_t frames, double amplitude = 16000.0) {
    std::vector<int16_t> d(frames);
    for (size_t i = 0; i < frames; ++i) d[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * hz * i / rate)));
    return d;
}

TEST(XmWriter, HeaderFieldsLieWhereTheLayoutPutsThem) {
    const std::vector<uint8_t> b = Write(FixtureModule());
    EXPECT_EQ(std::string(b.begin(), b.begin() + 17), "Extended Module: ");
    // Read as a C string, which works because the name is shorter than its 20-byte field and is
    // followed by zero padding.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[17])), "fixture");
    struct Field {
        size_t offset;
        int width;
        uint32_t value;
    };
    // The header size at offset 60 counts from that offset itself: 60 + 276 = 336, where the first
    // pattern begins. The order table fills the 256 bytes from 80 to 335.
    const Field fields[] = {
        {37, 1, 0x1A}, {58, 2, 0x0104}, {60, 4, 276}, {64, 2, 2},   {66, 2, 0},   {68, 2, 2},
        {70, 2, 2},    {72, 2, 1},      {74, 2, 1},   {76, 2, 6},   {78, 2, 125}, {80, 1, 0},
        {81, 1, 1},    {82, 1, 0},      // the order table, zero past the song
        {336, 4, 9},   {340, 1, 0},     {341, 2, 4},  // the first pattern's header
    };
    for (const Field& f : fields) EXPECT_EQ(Le(b, f.offset, f.width), f.value) << "offset " << f.offset;
}

TEST(XmWriter, CellsArePackedByTheirFields) {
    XmModule m = Xm_NewModule("cells", 2, 6, 125);
    Xm_AddPattern(&m, 3);
    m.orders = {0};
    Xm_AddInstrument(&m, "a");
    Xm_AddInstrument(&m, "b");
    *Xm_GetCell(&m, 0, 0, 0) = XmCell{49, 2, 0x40, 0x0F, 0x03};  // every field: five plain bytes
    *Xm_GetCell(&m, 0, 0, 1) = XmCell{49, 0, 0, 0, 0};           // note only
    *Xm_GetCell(&m, 0, 1, 0) = XmCell{0, 1, 0, 0x08, 0x80};      // instrument, effect, parameter
    *Xm_GetCell(&m, 0, 1, 1) = XmCell{XM_NOTE_OFF, 0, 0x30, 0, 0};
    *Xm_GetCell(&m, 0, 2, 1) = XmCell{0, 0, 0, 0x0F, 0};         // an effect whose parameter is 0
    const std::vector<uint8_t> b = Write(m);
    // A packed cell starts with 0x80 plus one bit per field that follows: 1 note, 2 instrument, 4
    // volume, 8 effect, 16 parameter. So instrument, effect and parameter give 0x80 + 2 + 8 + 16 =
    // 0x9A. A full cell needs no mask, since its note is below 0x80 and cannot be taken for one. A
    // parameter of 0 is left out, even next to an effect.
    const std::vector<uint8_t> expected = {
        49, 2, 0x40, 0x0F, 0x03,         0x81, 49,         // row 0
        0x9A, 1, 0x08, 0x80,             0x85, 97, 0x30,   // row 1
        0x80,                            0x88, 0x0F,       // row 2: an empty cell is 0x80 alone
    };
    // The packed size is the two bytes at 336 + 7, and the cells start after the nine-byte pattern
    // header at 345. The size is asserted first because the next line builds its range from the
    // expected length.
    ASSERT_EQ(Le(b, 343, 2), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 345, b.begin() + 345 + long(expected.size())), expected);
}

TEST(XmWriter, InstrumentAndSampleHeadersAndDeltaData) {
    XmModule m = OneSampleModule({0, 100, -100, 32767, -32768, 5});
    XmInstrument* ins = Xm_GetInstrument(&m, 1);
    XmSample& s = ins->samples[0];
    s.loop = XM_LOOP_PINGPONG;
    s.loopStart = 1;
    s.loopLength = 4;
    s.volume = 48;
    s.finetune = -20;
    s.panning = 200;
    s.relativeNote = -12;
    // The last three numbers are the sustain point, the loop start and the loop end, with -1 for
    // none. This envelope sustains at point 1 without a loop; the panning one loops from point 0
    // to 1 without sustaining.
    ins->volumeEnvelope = XmEnvelope{true, 3, {{0, 0}, {10, 64}, {30, 20}}, 1, -1, -1};
    ins->panningEnvelope = XmEnvelope{true, 2, {{0, 10}, {50, 54}}, -1, 0, 1};
    ins->fadeout = 0x123;
    Xm_AddInstrument(&m, "empty");  // no samples: the short header
    const std::vector<uint8_t> b = Write(m);

    const size_t pattern = 336;
    // The first instrument follows the only pattern: nine header bytes plus the packed size that
    // the header states.
    const size_t instrument = pattern + 9 + Le(b, pattern + 7, 2);
    struct Field {
        size_t offset;
        int width;
        uint32_t value;
    };
    // An absent envelope point (-1) is stored as 0, and the type byte tells the difference: 1 for
    // on, 2 for sustain, 4 for loop, so 3 and 5 here. Sample lengths and loops are in bytes, twice
    // the frame counts: 6, 1 and 4 frames become 12, 2 and 8. Type 0x12 is 16-bit data (0x10) with
    // a ping-pong loop (2).
    const Field fields[] = {
        {0, 4, 263},   {26, 1, 0},     {27, 2, 1},    {29, 4, 40},    {33, 1, 0},   {128, 1, 0},
        {129, 2, 0},   {131, 2, 0},    {133, 2, 10},  {135, 2, 64},   {137, 2, 30}, {139, 2, 20},
        {177, 2, 0},   {179, 2, 10},   {181, 2, 50},  {183, 2, 54},   {225, 1, 3},  {226, 1, 2},
        {227, 1, 1},   {228, 1, 0},    {229, 1, 0},   {230, 1, 0},    {231, 1, 0},  {232, 1, 1},
        {233, 1, 3},   {234, 1, 5},    {239, 2, 0x123},
        // The sample header follows the instrument header.
        {263, 4, 12},  {267, 4, 2},    {271, 4, 8},   {275, 1, 48},   {276, 1, uint8_t(-20)},
        {277, 1, 0x12}, {278, 1, 200}, {279, 1, uint8_t(-12)},        {280, 1, 0},
    };
    for (const Field& f : fields) EXPECT_EQ(Le(b, instrument + f.offset, f.width), f.value) << "offset " << f.offset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[instrument + 4])), "i");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[instrument + 263 + 18])), "s");

    // Differences from the previous value, wrapping in 16 bits.
    const size_t data = instrument + 263 + 40;
    // From 32767 down to -32768 is -65535, which wraps to 1, and from there up to 5 is 32773, the
    // same 16 bits as -32763. A reader adding in 16 bits gets the original values back.
    const uint16_t deltas[] = {0, 100, uint16_t(-200), uint16_t(32867), 1, uint16_t(-32763)};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Le(b, data + i * 2, 2), deltas[i]) << "frame " << i;
    // Six frames of two bytes end the first instrument. The one without samples is just 29 bytes
    // with a sample count of 0, and the file must stop right behind it.
    const size_t empty = data + 12;
    EXPECT_EQ(Le(b, empty, 4), 29u);
    EXPECT_EQ(Le(b, empty + 27, 2), 0u);
    EXPECT_EQ(b.size(), empty + 29);
}

TEST(XmWriter, LibopenmptReadsBackTheStructureAndTheCells) {
    XmModule m = FixtureModule();
    *Xm_GetCell(&m, 1, 3, 0) = XmCell{61, 1, XM_VOLUME_SET + 32, 0x08, 0x40};
    *Xm_GetCell(&m, 0, 2, 1) = XmCell{XM_NOTE_OFF, 0, 0, 0, 0};
    const Module mod = Load(Write(m));
    ASSERT_TRUE(mod);
    openmpt_module* p = mod.get();
    EXPECT_EQ(openmpt_module_get_num_channels(p), 2);
    EXPECT_EQ(openmpt_module_get_num_orders(p), 2);
    EXPECT_EQ(openmpt_module_get_num_patterns(p), 2);
    EXPECT_EQ(openmpt_module_get_num_instruments(p), 1);
    EXPECT_EQ(openmpt_module_get_current_speed(p), 6);
    EXPECT_EQ(openmpt_module_get_current_tempo(p), 125);
    // The tolerance of 1 ms is about 44 frames; the exact row boundaries are checked in the next
    // test.
    EXPECT_NEAR(openmpt_module_get_duration_seconds(p), kFixtureSongFrames / 44100.0, 1e-3);
    struct Cell {
        int pattern, row, channel, note, instrument, volume, effect, param;
    };
    const Cell cells[] = {
        {0, 0, 0, 49, 1, 64, 0, 0},
        {1, 3, 0, 61, 1, 32, 0, 0x40},
        {1, 1, 1, 0, 0, 0, 0, 3},
        {1, 2, 1, 0, 0, 0, 0, 75},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " row " << c.row << " channel " << c.channel);
        auto get = [&](int what) {
            return int(openmpt_module_get_pattern_row_channel_command(p, c.pattern, c.row, c.channel, what));
        };
        // libopenmpt counts notes from C-0 = 13 (one octave below XM's C-0); XM 49 is its 61.
        EXPECT_EQ(get(OPENMPT_MODULE_COMMAND_NOTE), c.note ? c.note + 12 : 0);
        EXPECT_EQ(get(OPENMPT_MODULE_COMMAND_INSTRUMENT), c.instrument);
        // A volume of 0 in the table means that this cell's volume is not compared.
        if (c.volume) {
            EXPECT_EQ(get(OPENMPT_MODULE_COMMAND_VOLUME), c.volume);
        }
        EXPECT_EQ(get(OPENMPT_MODULE_COMMAND_PARAMETER), c.param);
    }
    // The library reports a key-off as note 255, so it does not follow the shift of 12 applied to
    // ordinary notes.
    EXPECT_EQ(openmpt_module_get_pattern_row_channel_command(p, 0, 2, 1, OPENMPT_MODULE_COMMAND_NOTE), 255)
        << "key-off";
}

TEST(XmWriter, RowsBeginAtTheFramesSpeedAndTempoGive) {
    const Module mod = Load(FixtureBytes());
    ASSERT_TRUE(mod);
    // One frame at a time: after frame f the player reports the row that frame belongs to.
    float frame[2];
    // Stepping by single frames catches a row that begins even one frame early or late. The first
    // mismatch ends the test, since a shifted row would otherwise fail at every later frame.
    for (uint64_t f = 0; f < kFixtureSongFrames; ++f) {
        ASSERT_EQ(openmpt_module_read_interleaved_float_stereo(mod.get(), 44100, 1, frame), 1u) << f;
        const FixtureRow expected = FixtureRowAt(f);
        const int order = openmpt_module_get_current_order(mod.get());
        const int row = openmpt_module_get_current_row(mod.get());
        if (order != expected.order || row != expected.row) {
            FAIL() << "frame " << f << ": " << order << "/" << row << ", expected " << expected.order << "/"
                   << expected.row;
        }
    }
    EXPECT_EQ(openmpt_module_read_interleaved_float_stereo(mod.get(), 44100, 1, frame), 0u) << "the song is over";
}

TEST(XmWriter, TunedSampleSoundsAtConcertPitch) {
    // A sine recorded at 22050 Hz with a 441 Hz fundamental, played at A-4: 440 Hz.
    XmModule m = OneSampleModule(Sine(441.0, 22050.0, 4400));  // 88 whole cycles
    XmSample& s = m.instruments[0].samples[0];
    s.loop = XM_LOOP_FORWARD;
    s.loopLength = 4400;
    Xm_TuneSample(&s, 22050.0, 441.0);
    // Note 58 is nine semitones above C-4, which is 49, and so is A-4.
    Xm_GetCell(&m, 0, 0, 0)->note = 58;
    const Module mod = Load(Write(m));
    ASSERT_TRUE(mod);
    const std::vector<float> out = Render(mod.get(), 44100 * 3);
    // Each rise through zero marks one cycle. The first second is skipped and the next two are
    // counted, hence the division by 2. The sample loops over whole cycles, so the seam adds no
    // crossing of its own.
    int crossings = 0;
    for (size_t i = 44100 + 1; i < 44100 * 3; ++i)
        if (out[(i - 1) * 2] < 0.0f && out[i * 2] >= 0.0f) ++crossings;
    EXPECT_NEAR(crossings / 2.0, 440.0, 1.0);

    XmSample plain{};
    // A sample recorded at 8363 Hz that already sounds C-4 is what the format plays untransposed,
    // so there is nothing to correct.
    Xm_TuneSample(&plain, 8363.0, Xm_NoteFrequency(XM_NOTE_C4));
    EXPECT_EQ(plain.relativeNote, 0);
    EXPECT_EQ(plain.finetune, 0);
    // Players keep only finetune's upper five bits, so the tuning is in 1/16 semitones.
    for (double rate : {8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0}) {
        Xm_TuneSample(&plain, rate, 261.0);
        EXPECT_EQ(plain.finetune % 8, 0) << rate;
        const double semitones = plain.relativeNote + plain.finetune / 128.0;
        const double played = 8363.0 * std::pow(2.0, semitones / 12.0);  // at C-4
        // The ideal rate moves a 261 Hz fundamental to C-4, and the error is measured in cents.
        // Steps of 1/16 semitone are 6.25 cents, so rounding to the nearest is off by at most
        // 3.125, just inside the limit.
        EXPECT_NEAR(1200.0 * std::log2(played / (rate * Xm_NoteFrequency(XM_NOTE_C4) / 261.0)), 0.0, 3.2) << rate;
    }
    EXPECT_NEAR(Xm_NoteFrequency(58), 440.0, 1e-9);
    EXPECT_NEAR(Xm_NoteFrequency(XM_NOTE_C4), 261.6256, 1e-3);
}

TEST(XmWriter, LoopsEnvelopesFadeoutAndPanningReachThePlayer) {
    // The module is taken by value, so rendering leaves the caller's copy alone for further
    // changes. The result is padded with silence to the full length; after a failed load or an
    // early end the measurements still read inside the vector.
    auto render = [](XmModule m, size_t frames) {
        const Module mod = Load(Write(m));
        EXPECT_TRUE(mod);
        std::vector<float> out = mod ? Render(mod.get(), frames) : std::vector<float>{};
        out.resize(frames * 2, 0.0f);
        return out;
    };
    const size_t second = 44100;
    // 0.1 s of sine (84 whole cycles) at 8363 Hz, the rate it plays at at C-4.
    const std::vector<int16_t> tone = Sine(836.3, 8363.0, 840);

    XmModule once = OneSampleModule(tone);
    std::vector<float> out = render(once, second);
    // 840 frames at 8363 Hz last about 4430 output frames: the first window ends before that, and
    // the silent one starts well after it at 6000.
    EXPECT_GT(Rms(out, 0, 4000, 0), 0.05) << "the sample sounds";
    EXPECT_LT(Rms(out, 6000, second, 0), 1e-4) << "an unlooped sample stops after 0.1 s";

    XmModule looped = OneSampleModule(tone);
    looped.instruments[0].samples[0].loop = XM_LOOP_FORWARD;
    looped.instruments[0].samples[0].loopLength = 840;
    out = render(looped, second);
    EXPECT_GT(Rms(out, 40000, second, 0), 0.05) << "a looped sample keeps sounding";

    // A volume envelope rising over 20 ticks (0.4 s), held at its sustain point; the key-off on
    // row 4 (0.48 s) lets the fadeout take the note to silence in 32768 / 4095 = 8 ticks.
    XmModule enveloped = looped;
    enveloped.instruments[0].volumeEnvelope = XmEnvelope{true, 2, {{0, 0}, {20, 64}}, 1, -1, -1};
    enveloped.instruments[0].fadeout = 4095;
    *Xm_GetCell(&enveloped, 0, 4, 0) = XmCell{XM_NOTE_OFF, 0, 0, 0, 0};
    out = render(enveloped, second);
    // A tick is 882 frames, so the envelope reaches its top at frame 17640 and has risen to about
    // 11% by frame 2000. The later window lies around the top and ends before the key-off at 4 * 6
    // * 882 = 21168. Eight ticks of fadeout take 7056 frames more, to 28224, which is why silence
    // is measured from 30000.
    const double early = Rms(out, 0, 2000, 0), late = Rms(out, 16000, 20000, 0);
    EXPECT_LT(early, late * 0.25) << "the attack starts quiet";
    EXPECT_GT(late, 0.05);
    EXPECT_LT(Rms(out, 30000, second, 0), 1e-4) << "faded out after the key-off";

    XmModule left = looped;
    // Panning runs from 0 at the far left. The right channel is compared with the left instead of
    // a fixed level, so the check does not depend on how loud the player mixes.
    left.instruments[0].samples[0].panning = 0;
    out = render(left, second / 2);
    EXPECT_GT(Rms(out, 4000, second / 2, 0), 0.05);
    EXPECT_LT(Rms(out, 4000, second / 2, 1), Rms(out, 4000, second / 2, 0) * 0.05) << "hard left";
}

TEST(XmWriter, RefusesWhatTheLayoutCannotHold) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers. Each changes
        // one thing in a fresh fixture that the writer would otherwise accept.
        void (*spoil)(XmModule*);
        const char* reason;  // a part of the message
    };
    // Patterns, orders and envelope points are numbered from 0 in the messages and notes from 1,
    // so map entry 10 is reported as note 11. The pattern with a cell missing has 7 because 4 rows
    // of 2 channels need 8.
    const Case cases[] = {
        {"odd channel count", [](XmModule* m) { m->channels = 3; }, "channels"},
        {"too many channels", [](XmModule* m) { m->channels = 34; }, "channels"},
        {"speed 0", [](XmModule* m) { m->speed = 0; }, "speed"},
        {"tempo below 32", [](XmModule* m) { m->bpm = 31; }, "tempo"},
        {"no orders", [](XmModule* m) { m->orders.clear(); }, "orders"},
        {"order past the patterns", [](XmModule* m) { m->orders[1] = 2; }, "order 1 plays pattern 2"},
        {"restart past the orders", [](XmModule* m) { m->restart = 2; }, "restart"},
        {"module name too long", [](XmModule* m) { m->name = std::string(21, 'x'); }, "module name"},
        {"cells missing", [](XmModule* m) { m->patterns[1].cells.pop_back(); }, "pattern 1 has 7 cells"},
        {"rows 0", [](XmModule* m) { m->patterns[0].rows = 0; m->patterns[0].cells.clear(); }, "rows"},
        {"note 98", [](XmModule* m) { Xm_GetCell(m, 0, 1, 0)->note = 98; }, "note 98"},
        {"unknown instrument", [](XmModule* m) { Xm_GetCell(m, 0, 1, 1)->instrument = 2; }, "instrument 2 of 1"},
        {"effect type 36", [](XmModule* m) { Xm_GetCell(m, 0, 1, 1)->effect = 36; }, "effect"},
        {"loop past the end",
         [](XmModule* m) { m->instruments[0].samples[0].loopStart = 10; }, "loop 10 + 4410"},
        {"empty loop", [](XmModule* m) { m->instruments[0].samples[0].loopLength = 0; }, "loop"},
        {"sample volume 65", [](XmModule* m) { m->instruments[0].samples[0].volume = 65; }, "volume 65"},
        {"note maps past the samples",
         [](XmModule* m) { m->instruments[0].sampleForNote[10] = 1; }, "note 11 maps to sample 1"},
        {"seventeen samples",
         [](XmModule* m) { m->instruments[0].samples.resize(17, m->instruments[0].samples[0]); }, "17 samples"},
        {"envelope on without points",
         [](XmModule* m) { m->instruments[0].volumeEnvelope.on = true; }, "no points"},
        {"envelope point value 65",
         [](XmModule* m) { m->instruments[0].volumeEnvelope = XmEnvelope{true, 1, {{0, 65}}, -1, -1, -1}; },
         "value 65"},
        {"envelope ticks not rising",
         [](XmModule* m) {
             // Both points lie at tick 5: equal ticks are refused too, not just falling ones. The
             // values 1 and 2 are within range, so the order alone is at issue.
             m->instruments[0].panningEnvelope = XmEnvelope{true, 2, {{5, 1}, {5, 2}}, -1, -1, -1};
         },
         "does not come after"},
        {"sustain past the points",
         [](XmModule* m) { m->instruments[0].volumeEnvelope = XmEnvelope{true, 1, {{0, 1}}, 1, -1, -1}; },
         "refers to point 1"},
        {"thirteen envelope points",
         [](XmModule* m) { m->instruments[0].volumeEnvelope.count = 13; }, "13 points"},
        {"fadeout above 4095", [](XmModule* m) { m->instruments[0].fadeout = 4096; }, "fadeout"},
        {"instrument name too long",
         [](XmModule* m) { m->instruments[0].name = std::string(23, 'x'); }, "name has 23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XmModule m = FixtureModule();
        c.spoil(&m);
        // Starts with some bytes in it to show that a refused write empties the output, so that
        // old contents cannot be taken for a module.
        std::vector<uint8_t> out = {1, 2, 3};
        char error[256] = "";
        EXPECT_FALSE(Xm_Write(m, &out, error, sizeof error));
        // The message is checked as well as the refusal, so a case cannot pass because some other
        // rule turned the module down.
        EXPECT_NE(std::strstr(error, c.reason), nullptr) << error;
        EXPECT_TRUE(out.empty());
    }
}

TEST(XmWriter, CellAndInstrumentAccessRefuseOutOfRange) {
    XmModule m = FixtureModule();
    // Pattern, row and channel count from 0. This is the fixture's last cell, and each of the next
    // three calls puts one index a single step past its end.
    EXPECT_NE(Xm_GetCell(&m, 1, 3, 1), nullptr);
    EXPECT_EQ(Xm_GetCell(&m, 2, 0, 0), nullptr);
    EXPECT_EQ(Xm_GetCell(&m, 0, 4, 0), nullptr);
    EXPECT_EQ(Xm_GetCell(&m, 0, 0, 2), nullptr);
    // Instrument numbers count from 1, so number 0 gives null and number 1 is the vector's element
    // 0.
    EXPECT_EQ(Xm_GetInstrument(&m, 0), nullptr);
    EXPECT_EQ(Xm_GetInstrument(&m, 2), nullptr);
    EXPECT_EQ(Xm_GetInstrument(&m, 1), &m.instruments[0]);
}

}  // namespace
