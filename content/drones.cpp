// "drones.xm": the instruments are synthesised as long loops (whole numbers of cycles, so a
// loop point is seamless without searching for zero crossings; noise is cross-faded), and
// the score is written cell by cell.
#include "content/drones.h"

#include <cmath>
#include <cstddef>

namespace {
const double kRate = 44100.0;
const double kPi = 3.14159265358979323846;

// Channels.
enum {
    CH_PAD_A = 0,      // three voices of a chord
    CH_PAD_B = 3,      // the next chord, so that chords cross-fade instead of cutting
    CH_GLASS = 6,      // a high pulse pad voice
    CH_SUB = 7,
    CH_WIND = 8,
    CH_BELL_L = 9,     // bell notes alternate between two channels, so each rings on
    CH_BELL_R = 10,
    CH_ECHO = 11,      // the bells repeated, quieter, later, on the other side
    CHANNELS = 12,
};

// Instruments (1-based, in the order they are added).
enum { INS_PAD = 1, INS_GLASS, INS_SUB, INS_WIND, INS_BELL };

// Notes: octave and semitone to the XM number (1 = C-0).
enum { C = 0, D = 2, E = 4, F = 5, G = 7, A = 9, B = 11 };
uint8_t N(int32_t octave, int32_t semitone) { return uint8_t(1 + octave * 12 + semitone); }

// A small deterministic generator for noise and phases.
struct Noise {
    uint32_t state;
};
double NoiseNext(Noise* noise) {
    noise->state = noise->state * 1664525u + 1013904223u;
    return double(noise->state >> 8) / double(1 << 23) - 1.0;  // -1 … 1
}

// A loop of about `seconds` holding whole cycles of a fundamental near `hz`.
struct LoopPlan {
    uint32_t frames;
    uint32_t cycles;
    double hz;             // the fundamental the loop really has
};
LoopPlan PlanLoop(double hz, double seconds) {
    LoopPlan plan{};
    plan.cycles = uint32_t(std::lround(hz * seconds));
    plan.frames = uint32_t(std::lround(plan.cycles * kRate / hz));
    plan.hz = plan.cycles * kRate / plan.frames;
    return plan;
}

// Adds one sine partial with a whole number of cycles over the loop: periodic by construction.
void AddPartial(std::vector<double>* out, const std::vector<double>& sine, uint64_t cycles, double amplitude,
                uint64_t phase) {
    const uint64_t frames = sine.size();
    uint64_t index = phase % frames;
    const uint64_t step = cycles % frames;
    for (double& value : *out) {
        value += amplitude * sine[index];
        index += step;
        if (index >= frames) index -= frames;
    }
}

std::vector<double> SineTable(uint32_t frames) {
    std::vector<double> table(frames);
    for (uint32_t i = 0; i < frames; ++i) table[i] = std::sin(2.0 * kPi * i / frames);
    return table;
}

// A gentle two-pole low-pass response, for shaping additive spectra.
double SoftLowPass(double hz, double cutoff) {
    const double x = hz / cutoff;
    return 1.0 / std::sqrt(1.0 + x * x * x * x);
}

// Scales to a peak of 0.99 of full scale and rounds to 16 bits.
std::vector<int16_t> ToPcm(const std::vector<double>& signal) {
    double peak = 1e-9;
    for (double v : signal) peak = std::fmax(peak, std::fabs(v));
    std::vector<int16_t> pcm(signal.size());
    for (size_t i = 0; i < signal.size(); ++i) pcm[i] = int16_t(std::lround(signal[i] / peak * 0.99 * 32767.0));
    return pcm;
}

// Detuned oscillators, each a band-limited spectrum with harmonic amplitudes from `shape`,
// through the soft low-pass. Every oscillator has a whole number of cycles over the loop.
std::vector<int16_t> DetunedStack(const LoopPlan& plan, const int32_t* detune, int32_t voices,
                                  double (*shape)(int32_t harmonic), double cutoff, uint32_t seed) {
    const std::vector<double> sine = SineTable(plan.frames);
    std::vector<double> signal(plan.frames, 0.0);
    Noise noise{seed};
    for (int32_t v = 0; v < voices; ++v) {
        const uint64_t cycles = uint64_t(int64_t(plan.cycles) + detune[v]);
        const double hz = cycles * kRate / plan.frames;
        for (int32_t h = 1; h * hz < 9000.0; ++h) {
            // Random phases keep the sum from piling up into one sharp edge per cycle.
            const uint64_t phase = uint64_t((NoiseNext(&noise) + 1.0) * 0.5 * plan.frames);
            AddPartial(&signal, sine, cycles * h, shape(h) * SoftLowPass(h * hz, cutoff), phase);
        }
    }
    return ToPcm(signal);
}

double SawShape(int32_t h) { return 1.0 / h; }
double PulseShape(int32_t h) { return std::fabs(std::sin(kPi * h * 0.3)) / h; }  // 30 % pulse

std::vector<int16_t> SubSine(const LoopPlan& plan) {
    const std::vector<double> sine = SineTable(plan.frames);
    std::vector<double> signal(plan.frames, 0.0);
    AddPartial(&signal, sine, plan.cycles, 1.0, 0);
    AddPartial(&signal, sine, plan.cycles * 2, 0.14, plan.frames / 7);  // a little warmth for small speakers
    AddPartial(&signal, sine, plan.cycles * 3, 0.04, plan.frames / 3);
    return ToPcm(signal);
}

// Noise through a band-pass that sweeps with the loop's period, plus a low rumble; the last
// half second is cross-faded (equal power) into the start, so the loop point is not heard.
std::vector<int16_t> Wind(uint32_t frames) {
    const uint32_t fade = uint32_t(kRate * 0.5);
    const uint32_t warmup = uint32_t(kRate);
    std::vector<double> raw(frames + fade);
    Noise noise{0x5EED1u};
    double low = 0.0, band = 0.0, rumble = 0.0;
    for (uint32_t i = 0; i < warmup + frames + fade; ++i) {
        const double t = double(i >= warmup ? i - warmup : i) / frames;  // loop phase, periodic
        const double centre = 650.0 * std::pow(2.0, 1.1 * std::sin(2.0 * kPi * t) +
                                                        0.45 * std::sin(2.0 * kPi * 3.0 * t + 1.3));
        const double f = 2.0 * std::sin(kPi * centre / kRate);
        const double damping = 0.55;
        const double input = NoiseNext(&noise);
        // Chamberlin state-variable filter.
        low += f * band;
        const double high = input - low - damping * band;
        band += f * high;
        rumble += (input - rumble) * (2.0 * kPi * 180.0 / kRate);
        const double gust = 0.75 + 0.25 * std::sin(2.0 * kPi * 2.0 * t + 0.4);
        if (i >= warmup) raw[i - warmup] = gust * (band * 0.9 + rumble * 2.2);
    }
    std::vector<double> signal(raw.begin(), raw.begin() + frames);
    for (uint32_t i = 0; i < fade; ++i) {
        const double angle = 0.5 * kPi * i / fade;
        signal[i] = raw[frames + i] * std::cos(angle) + raw[i] * std::sin(angle);
    }
    return ToPcm(signal);
}

// A bell from inharmonic partials (hum, prime, tierce, quint, nominal and above), each with
// its own decay; pairs of close partials beat slowly. Plays once, fading to silence.
std::vector<int16_t> Bell(double prime, double seconds) {
    struct Partial {
        double ratio, amplitude, decay;
    };
    const Partial partials[] = {
        {0.5, 0.30, 3.2}, {1.0, 0.55, 2.6},  {1.0016, 0.25, 2.4}, {1.183, 0.35, 2.0},
        {1.506, 0.20, 1.7}, {2.0, 0.40, 1.5}, {2.003, 0.18, 1.4}, {2.514, 0.16, 1.0},
        {2.662, 0.12, 0.9}, {3.011, 0.10, 0.8}, {4.166, 0.06, 0.5}, {5.433, 0.035, 0.35},
    };
    const uint32_t frames = uint32_t(seconds * kRate);
    const uint32_t attack = uint32_t(0.004 * kRate);
    const uint32_t release = uint32_t(1.5 * kRate);
    std::vector<double> signal(frames, 0.0);
    Noise noise{0xBE11u};
    for (const Partial& p : partials) {
        const double phase = (NoiseNext(&noise) + 1.0) * kPi;
        const double w = 2.0 * kPi * prime * p.ratio / kRate;
        for (uint32_t i = 0; i < frames; ++i)
            signal[i] += p.amplitude * std::exp(-double(i) / (p.decay * kRate)) * std::sin(w * i + phase);
    }
    for (uint32_t i = 0; i < frames; ++i) {
        double gain = 1.0;
        if (i < attack) gain = 0.5 - 0.5 * std::cos(kPi * i / attack);
        if (i + release > frames) gain *= 0.5 - 0.5 * std::cos(kPi * double(frames - i) / release);
        signal[i] *= gain;
    }
    return ToPcm(signal);
}

void SetEnvelope(XmEnvelope* envelope, const XmEnvelopePoint* points, uint8_t count, int8_t sustain,
                 int8_t loopStart, int8_t loopEnd) {
    envelope->on = true;
    envelope->count = count;
    for (uint8_t i = 0; i < count; ++i) envelope->points[i] = points[i];
    envelope->sustain = sustain;
    envelope->loopStart = loopStart;
    envelope->loopEnd = loopEnd;
}

void LoopWhole(XmSample* sample) {
    sample->loop = XM_LOOP_FORWARD;
    sample->loopStart = 0;
    sample->loopLength = uint32_t(sample->data.size());
}

void AddInstruments(XmModule* m) {
    const double c4 = Xm_NoteFrequency(XM_NOTE_C4);
    {
        // Pad: seven detuned saws (a few cents apart) through a soft low-pass; slow attack and release.
        XmInstrument* pad = Xm_GetInstrument(m, Xm_AddInstrument(m, "pad"));
        XmSample* s = Xm_AddSample(pad, "detuned saw");
        const LoopPlan plan = PlanLoop(c4, 2.0);
        const int32_t detune[] = {-3, -2, -1, 0, 1, 2, 3};
        s->data = DetunedStack(plan, detune, 7, SawShape, 1800.0, 0x9AD1u);
        LoopWhole(s);
        Xm_TuneSample(s, kRate, plan.hz);
        s->volume = 60;
        const XmEnvelopePoint points[] = {{0, 0}, {36, 64}, {56, 58}, {118, 0}};
        SetEnvelope(&pad->volumeEnvelope, points, 4, 2, -1, -1);
    }
    {
        // Glass: three detuned pulses, brighter, very slow swell.
        XmInstrument* glass = Xm_GetInstrument(m, Xm_AddInstrument(m, "glass"));
        XmSample* s = Xm_AddSample(glass, "detuned pulse");
        const LoopPlan plan = PlanLoop(c4, 2.0);
        const int32_t detune[] = {-1, 0, 2};
        s->data = DetunedStack(plan, detune, 3, PulseShape, 2600.0, 0x61A55u);
        LoopWhole(s);
        Xm_TuneSample(s, kRate, plan.hz);
        s->volume = 42;
        const XmEnvelopePoint points[] = {{0, 0}, {54, 44}, {84, 36}, {150, 0}};
        SetEnvelope(&glass->volumeEnvelope, points, 4, 2, -1, -1);
    }
    {
        XmInstrument* sub = Xm_GetInstrument(m, Xm_AddInstrument(m, "sub"));
        XmSample* s = Xm_AddSample(sub, "sine");
        const LoopPlan plan = PlanLoop(Xm_NoteFrequency(XM_NOTE_C4 - 12), 1.0);
        s->data = SubSine(plan);
        LoopWhole(s);
        Xm_TuneSample(s, kRate, plan.hz);
        s->volume = 48;
        const XmEnvelopePoint points[] = {{0, 0}, {30, 64}, {80, 0}};
        SetEnvelope(&sub->volumeEnvelope, points, 3, 1, -1, -1);
    }
    {
        // Wind: gusts from a looping volume envelope, drifting across the field with the panning one.
        XmInstrument* wind = Xm_GetInstrument(m, Xm_AddInstrument(m, "wind"));
        XmSample* s = Xm_AddSample(wind, "filtered noise");
        s->data = Wind(uint32_t(4.0 * kRate));
        LoopWhole(s);
        Xm_TuneSample(s, kRate, c4);
        s->volume = 45;
        const XmEnvelopePoint volume[] = {{0, 0}, {40, 54}, {90, 34}, {140, 64}, {200, 36}, {260, 54}};
        SetEnvelope(&wind->volumeEnvelope, volume, 6, -1, 1, 5);
        const XmEnvelopePoint panning[] = {{0, 32}, {70, 14}, {150, 50}, {220, 22}, {280, 32}};
        SetEnvelope(&wind->panningEnvelope, panning, 5, -1, 0, 4);
        wind->fadeout = 500;
    }
    {
        XmInstrument* bell = Xm_GetInstrument(m, Xm_AddInstrument(m, "bell"));
        XmSample* s = Xm_AddSample(bell, "inharmonic bell");
        const double prime = Xm_NoteFrequency(XM_NOTE_C4 + 12);
        s->data = Bell(prime, 7.0);
        Xm_TuneSample(s, kRate, prime);
        s->volume = 60;
        const XmEnvelopePoint points[] = {{0, 64}, {1, 64}};
        SetEnvelope(&bell->volumeEnvelope, points, 2, 1, -1, -1);
        bell->fadeout = 1200;  // a key-off fades the ring out in about two seconds
    }
}

// The score.
void Put(XmModule* m, uint16_t pattern, uint16_t row, uint16_t channel, uint8_t note, uint8_t instrument,
         uint8_t volume, uint8_t effect = 0, uint8_t param = 0) {
    XmCell* cell = Xm_GetCell(m, pattern, row, channel);
    cell->note = note;
    cell->instrument = instrument;
    cell->volume = volume ? uint8_t(XM_VOLUME_SET + volume) : 0;
    cell->effect = effect;
    cell->param = param;
}

const uint8_t kPanning = 0x08;
const uint8_t kSpeedTempo = 0x0F;

const uint8_t kTonePortamento = 0x03;

// The sub bass glides to its next note instead of starting again (no new attack, no gap).
void SubGlide(XmModule* m, uint16_t pattern, uint16_t row, uint8_t note, uint16_t rows) {
    Put(m, pattern, row, CH_SUB, note, 0, 0, kTonePortamento, 0x02);  // 1/8 semitone a tick
    for (uint16_t r = 1; r < rows; ++r) Put(m, pattern, uint16_t(row + r), CH_SUB, 0, 0, 0, kTonePortamento, 0);
}

void KeyOff(XmModule* m, uint16_t pattern, uint16_t row, uint16_t channel) {
    Put(m, pattern, row, channel, XM_NOTE_OFF, 0, 0);
}

// Three pad voices on one set of channels: low in the middle, the others spread.
void Chord(XmModule* m, uint16_t pattern, uint16_t row, uint16_t set, uint8_t low, uint8_t mid, uint8_t high,
           uint8_t volume) {
    const uint8_t pans[2][3] = {{0x78, 0x38, 0xC8}, {0x88, 0xC8, 0x38}};
    const uint8_t notes[3] = {low, mid, high};
    const uint16_t first = set == 0 ? CH_PAD_A : CH_PAD_B;
    for (uint16_t v = 0; v < 3; ++v)
        Put(m, pattern, row, uint16_t(first + v), notes[v], INS_PAD, volume, kPanning, pans[set][v]);
}

void ChordOff(XmModule* m, uint16_t pattern, uint16_t row, uint16_t set) {
    const uint16_t first = set == 0 ? CH_PAD_A : CH_PAD_B;
    for (uint16_t v = 0; v < 3; ++v) KeyOff(m, pattern, row, uint16_t(first + v));
}

// A bell note with two echoes on the echo channel, each half as loud, `gap` rows apart and
// on the other side. Bells alternate channels; `side` 0 is the left one.
void BellNote(XmModule* m, uint16_t pattern, uint16_t row, int32_t side, uint8_t note, uint8_t volume,
              uint16_t gap) {
    const uint16_t channel = side == 0 ? CH_BELL_L : CH_BELL_R;
    Put(m, pattern, row, channel, note, INS_BELL, volume, kPanning, side == 0 ? 0x58 : 0xA8);
    const uint16_t rows = m->patterns[pattern].rows;
    uint8_t echo = volume;
    for (uint16_t k = 1; k <= 2; ++k) {
        echo = uint8_t(echo / 2);
        const uint16_t at = uint16_t(row + k * gap);
        if (at >= rows) break;
        Put(m, pattern, at, CH_ECHO, note, INS_BELL, echo, kPanning, side == 0 ? 0xD8 : 0x28);
    }
}

void WriteScore(XmModule* m) {
    const uint16_t intro = Xm_AddPattern(m, 64);
    const uint16_t turn = Xm_AddPattern(m, 64);
    const uint16_t still = Xm_AddPattern(m, 4);
    const uint16_t tail = Xm_AddPattern(m, 4);
    m->orders = {uint8_t(intro), uint8_t(turn), uint8_t(still), uint8_t(tail)};

    // Order 0: the drone on D. Dm(add9), then the Dorian G over D.
    Put(m, intro, 0, CH_WIND, N(4, C), INS_WIND, 64);
    Put(m, intro, 0, CH_SUB, N(2, D), INS_SUB, 36, kPanning, 0x80);
    Chord(m, intro, 0, 0, N(3, D), N(3, A), N(4, E), 64);
    Put(m, intro, 8, CH_GLASS, N(4, F), INS_GLASS, 56, kPanning, 0xA8);
    BellNote(m, intro, 16, 0, N(5, A), 58, 3);
    BellNote(m, intro, 28, 1, N(5, E), 50, 3);
    Chord(m, intro, 32, 1, N(3, D), N(3, G), N(3, B), 64);
    ChordOff(m, intro, 32, 0);
    Put(m, intro, 36, CH_GLASS, N(4, E), INS_GLASS, 56, kPanning, 0xA8);
    KeyOff(m, intro, 38, CH_BELL_L);
    BellNote(m, intro, 44, 0, N(5, D), 58, 3);
    KeyOff(m, intro, 50, CH_BELL_R);
    BellNote(m, intro, 54, 1, N(5, G), 52, 3);

    // Order 1: C, A minor, back to D minor; the bells climb and settle.
    Chord(m, turn, 0, 0, N(3, C), N(3, G), N(4, E), 64);
    ChordOff(m, turn, 0, 1);
    SubGlide(m, turn, 0, N(2, C), 4);
    Put(m, turn, 4, CH_GLASS, N(4, D), INS_GLASS, 56, kPanning, 0xA8);
    KeyOff(m, turn, 0, CH_BELL_L);
    BellNote(m, turn, 2, 0, N(5, G), 58, 3);
    KeyOff(m, turn, 6, CH_BELL_R);
    BellNote(m, turn, 12, 1, N(5, E), 50, 3);
    Chord(m, turn, 24, 1, N(2, A), N(3, G), N(4, C), 64);
    ChordOff(m, turn, 24, 0);
    SubGlide(m, turn, 24, N(1, A), 8);
    Put(m, turn, 28, CH_GLASS, N(4, G), INS_GLASS, 56, kPanning, 0xA8);
    KeyOff(m, turn, 18, CH_BELL_L);
    BellNote(m, turn, 24, 0, N(6, C), 56, 3);
    KeyOff(m, turn, 30, CH_BELL_R);
    BellNote(m, turn, 34, 1, N(5, A), 52, 3);
    Chord(m, turn, 44, 0, N(3, D), N(3, A), N(4, F), 64);
    ChordOff(m, turn, 44, 1);
    SubGlide(m, turn, 44, N(2, D), 8);
    Put(m, turn, 48, CH_GLASS, N(4, A), INS_GLASS, 56, kPanning, 0xA8);
    KeyOff(m, turn, 40, CH_BELL_L);
    BellNote(m, turn, 46, 0, N(5, F), 56, 3);
    KeyOff(m, turn, 52, CH_BELL_R);
    BellNote(m, turn, 56, 1, N(5, E), 50, 3);

    // Order 2: time slows (20 ticks a row at 32 BPM: 1.5625 s); the chord opens to Dm9 under a
    // high bell, then everything is let go at row 2.
    Put(m, still, 0, CH_SUB, 0, 0, 0, kSpeedTempo, 20);
    Put(m, still, 0, CH_WIND, 0, 0, 0, kSpeedTempo, 32);
    Chord(m, still, 0, 1, N(3, A), N(4, C), N(4, E), 58);
    KeyOff(m, still, 0, CH_BELL_L);
    Put(m, still, 0, CH_GLASS, N(5, D), INS_GLASS, 50, kPanning, 0xA8);
    BellNote(m, still, 0, 1, N(6, D), 64, 1);
    BellNote(m, still, 1, 0, N(5, A), 52, 1);
    ChordOff(m, still, 2, 0);
    ChordOff(m, still, 2, 1);
    KeyOff(m, still, 2, CH_GLASS);
    KeyOff(m, still, 2, CH_SUB);
    KeyOff(m, still, 2, CH_WIND);
    KeyOff(m, still, 2, CH_BELL_R);

    // Order 3: one low bell while the rest dies away; every voice is silent before the end.
    BellNote(m, tail, 0, 1, N(5, D), 44, 1);
    KeyOff(m, tail, 1, CH_BELL_L);
    KeyOff(m, tail, 2, CH_BELL_R);
    KeyOff(m, tail, 2, CH_ECHO);
}
}  // namespace

XmModule Drones_Build() {
    XmModule m = Xm_NewModule("drones", CHANNELS, 6, 48);  // 6 ticks at 48 BPM: 0.3125 s a row
    AddInstruments(&m);
    WriteScore(&m);
    return m;
}

bool Drones_Write(std::vector<uint8_t>* out, char* error, uint32_t errorSize) {
    return Xm_Write(Drones_Build(), out, error, errorSize);
}
