// "drones.xm": the sustained instruments are synthesised as long loops (whole numbers of
// cycles, so a loop point is seamless without searching for zero crossings; noise is
// cross-faded), the drums and plucks as one-shots that decay to silence, and the score is
// written cell by cell from the cue table, bar by bar.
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
    CH_KICK = 12,
    CH_CLAP = 13,
    CH_HAT = 14,
    CH_BASS = 15,
    CH_PLUCK = 16,
    CH_PLUCK_ECHO = 17,
    CH_CRASH = 18,
    CH_LOW = 19,       // the title's low boom
    CHANNELS = 20,
};

// Instruments (1-based, in the order they are added).
enum { INS_PAD = 1, INS_GLASS, INS_SUB, INS_WIND, INS_BELL, INS_KICK, INS_CLAP, INS_HAT, INS_BASS, INS_PLUCK, INS_CRASH, INS_CLAP_ROLL };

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

// Scales to a peak of 0.99 of full scale (of `reference`'s peak when given) and rounds to 16 bits.
std::vector<int16_t> ToPcm(const std::vector<double>& signal, const std::vector<double>* reference = nullptr) {
    double peak = 1e-9;
    for (double v : reference ? *reference : signal) peak = std::fmax(peak, std::fabs(v));
    std::vector<int16_t> pcm(signal.size());
    for (size_t i = 0; i < signal.size(); ++i) pcm[i] = int16_t(std::lround(signal[i] / peak * 0.99 * 32767.0));
    return pcm;
}

// Detuned oscillators, each a band-limited spectrum with harmonic amplitudes from `shape`,
// through the soft low-pass. Every oscillator has a whole number of cycles over the loop.
// The pads' and drones' dip in the low mids: 9 dB down across 250-500 Hz, flat at its middle and
// back to nothing an octave on either side, where the chords' warmth and their colour sit.
const double kLowMidCut = 0.35;  // -9 dB
double LowMidDip(double hz) {
    const double octaves = std::log2(hz / 354.0) / 0.5;
    return 1.0 - (1.0 - kLowMidCut) * std::exp(-octaves * octaves * octaves * octaves);
}

std::vector<int16_t> DetunedStack(const LoopPlan& plan, const int32_t* detune, int32_t voices,
                                  double (*shape)(int32_t harmonic), double cutoff, uint32_t seed) {
    const std::vector<double> sine = SineTable(plan.frames);
    std::vector<double> signal(plan.frames, 0.0), plain(plan.frames, 0.0);
    Noise noise{seed};
    for (int32_t v = 0; v < voices; ++v) {
        const uint64_t cycles = uint64_t(int64_t(plan.cycles) + detune[v]);
        const double hz = cycles * kRate / plan.frames;
        for (int32_t h = 1; h * hz < 9000.0; ++h) {
            // Random phases keep the sum from piling up into one sharp edge per cycle.
            const uint64_t phase = uint64_t((NoiseNext(&noise) + 1.0) * 0.5 * plan.frames);
            const double amplitude = shape(h) * SoftLowPass(h * hz, cutoff);
            AddPartial(&signal, sine, cycles * h, amplitude * LowMidDip(h * hz), phase);
            AddPartial(&plain, sine, cycles * h, amplitude, phase);
        }
    }
    // Scaled as the stack without the dip would be, so that the dip is a cut and not a lift of the rest.
    return ToPcm(signal, &plain);
}

// The pad's saw with its three lowest harmonics held back (-9, -6 and -3 dB): the chords keep
// their colour above the low mids, where a stack of pads only muddies the bass and the kick.
double PadShape(int32_t h) { return h == 1 ? 0.35 : h == 2 ? 0.5 / 2.0 : h == 3 ? 0.7 / 3.0 : 1.0 / h; }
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
    std::vector<double> raw(frames + fade), plain(frames);
    Noise noise{0x5EED1u};
    double low = 0.0, band = 0.0, rumble = 0.0, dull = 0.0, dipLow = 0.0, dipBand = 0.0;
    const double kDipDamping = 1.4, dipF = 2.0 * std::sin(kPi * 354.0 / kRate);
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
        dull += (input - dull) * (2.0 * kPi * 3500.0 / kRate);
        const double hiss = input - dull;  // the air in the gust, above about 3.5 kHz
        const double gust = 0.75 + 0.25 * std::sin(2.0 * kPi * 2.0 * t + 0.4);
        const double gusts = gust * (band * 0.7 + rumble * 2.2 + hiss * 1.4);
        // The low mids taken down as the pads' are (a peaking cut an octave wide at 354 Hz).
        dipLow += dipF * dipBand;
        const double dipHigh = gusts - dipLow - kDipDamping * dipBand;
        dipBand += dipF * dipHigh;
        if (i >= warmup) {
            raw[i - warmup] = gusts - (1.0 - kLowMidCut) * kDipDamping * dipBand;
            if (i - warmup < frames) plain[i - warmup] = gusts;
        }
    }
    std::vector<double> signal(raw.begin(), raw.begin() + frames);
    for (uint32_t i = 0; i < fade; ++i) {
        const double angle = 0.5 * kPi * i / fade;
        signal[i] = raw[frames + i] * std::cos(angle) + raw[i] * std::sin(angle);
    }
    return ToPcm(signal, &plain);  // as loud as the gusts without the cut
}

// A bell from inharmonic partials (hum, prime, tierce, quint, nominal and above), each with
// its own decay; pairs of close partials beat slowly. Plays once, fading to silence.
std::vector<int16_t> Bell(double prime, double seconds) {
    struct Partial {
        double ratio, amplitude, decay;
    };
    const Partial partials[] = {
        {0.5, 0.17, 3.2}, {1.0, 0.55, 2.6},  {1.0016, 0.25, 2.4}, {1.183, 0.35, 2.0},
        {1.506, 0.20, 1.7}, {2.0, 0.40, 1.5}, {2.003, 0.18, 1.4}, {2.514, 0.16, 1.0},
        {2.662, 0.12, 0.9}, {3.011, 0.10, 0.8}, {4.166, 0.06, 0.5}, {5.433, 0.035, 0.35},
        {6.81, 0.08, 0.3}, {8.23, 0.065, 0.22}, {10.4, 0.05, 0.15},  // the shimmer on top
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
    for (uint8_t i = 0; i < count; ++i) {
        envelope->points[i] = points[i];
        envelope->points[i].tick = uint16_t(points[i].tick * 5 / 4);  // the points were drawn at 48 ticks a second
    }
    envelope->sustain = sustain;
    envelope->loopStart = loopStart;
    envelope->loopEnd = loopEnd;
}

void LoopWhole(XmSample* sample) {
    sample->loop = XM_LOOP_FORWARD;
    sample->loopStart = 0;
    sample->loopLength = uint32_t(sample->data.size());
}

// A one-shot ends at silence: its last `fade` seconds are faded out with a half cosine.
void FadeTail(std::vector<double>* signal, double fade) {
    const size_t frames = signal->size(), n = size_t(fade * kRate);
    for (size_t i = 0; i < n && i < frames; ++i) (*signal)[frames - 1 - i] *= 0.5 - 0.5 * std::cos(kPi * i / n);
}

// Chamberlin state-variable filter, for the noises of the kit.
struct Svf {
    double low, band;
};
double SvfStep(Svf* f, double input, double hz, double damping, double* high) {
    const double k = 2.0 * std::sin(kPi * std::fmin(hz, kRate / 6.0) / kRate);
    f->low += k * f->band;
    *high = input - f->low - damping * f->band;
    f->band += k * *high;
    return f->band;
}

// Kick: a sine swept from about 170 Hz down to 52 Hz, driven into a soft clip so its body is
// thick, and short enough that the low band between kicks is left to the sub; a short click.
std::vector<int16_t> Kick() {
    std::vector<double> signal(size_t(0.55 * kRate));
    Noise noise{0x4B1Cu};
    double phase = 0.0, click = 0.0;
    for (size_t i = 0; i < signal.size(); ++i) {
        const double t = i / kRate;
        phase += 2.0 * kPi * (52.0 + 118.0 * std::exp(-t / 0.03)) / kRate;
        const double attack = t < 0.0015 ? t / 0.0015 : 1.0;
        const double body = std::tanh(3.0 * std::sin(phase) * std::exp(-t / 0.1) * attack) / std::tanh(3.0);
        click += (NoiseNext(&noise) - click) * 0.35;
        signal[i] = body + 0.3 * click * std::exp(-t / 0.004);
    }
    FadeTail(&signal, 0.08);
    return ToPcm(signal);
}

// Clap: three quick bursts of band-passed noise and a short room tail (`room` of its level;
// none for the roll, whose hits follow too closely for one to ring under the next), over a low knock.
std::vector<int16_t> Clap(double room) {
    std::vector<double> signal(size_t(0.45 * kRate));
    Noise noise{0xC1A9u};
    Svf filter{};
    const double bursts[3] = {0.0, 0.011, 0.023};
    for (size_t i = 0; i < signal.size(); ++i) {
        const double t = i / kRate;
        double envelope = 0.0;
        for (double at : bursts)
            if (t >= at) envelope = std::fmax(envelope, std::exp(-(t - at) / 0.009));
        if (t >= bursts[2]) envelope = std::fmax(envelope, room * std::exp(-(t - bursts[2]) / 0.07));
        double high = 0.0;
        const double band = SvfStep(&filter, NoiseNext(&noise), 2600.0, 0.8, &high);
        // Driven into a soft clip, so that its bursts stand dense and loud over what rings under them.
        signal[i] = std::tanh(3.5 * (envelope * (band + 0.8 * high)));
    }
    FadeTail(&signal, 0.05);
    return ToPcm(signal);
}

// Hat: high-passed noise with a fast decay; `decay` in seconds.
std::vector<int16_t> Hat(double decay, double seconds, uint32_t seed) {
    std::vector<double> signal(size_t(seconds * kRate));
    Noise noise{seed};
    Svf low{}, high{};
    for (size_t i = 0; i < signal.size(); ++i) {
        const double t = i / kRate;
        double top = 0.0, unused = 0.0;
        SvfStep(&low, NoiseNext(&noise), 7000.0, 1.0, &top);
        const double ring = SvfStep(&high, top, 10500.0, 0.5, &unused);
        signal[i] = (0.7 * top + 0.5 * ring) * std::exp(-t / decay) * (t < 0.001 ? t / 0.001 : 1.0);
    }
    FadeTail(&signal, 0.03);
    return ToPcm(signal);
}

// A plucked string: harmonic partials of a saw, the higher ones dying faster.
std::vector<int16_t> Pluck(double hz, double seconds) {
    std::vector<double> signal(size_t(seconds * kRate), 0.0), plain(signal.size(), 0.0);
    Noise noise{0x91C4u};
    const double scale = hz / Xm_NoteFrequency(XM_NOTE_C4);  // the timbre the one sample at C-4 had, at every pitch
    for (int32_t h = 1; h * hz < 11000.0 * scale; ++h) {
        const double w = 2.0 * kPi * hz * h / kRate;
        const double phase = (NoiseNext(&noise) + 1.0) * kPi;
        const double rate = 1.8 + 1.1 * h;
        const double amplitude = SoftLowPass(h * hz, 3500.0 * scale) / h;
        const double dip = LowMidDip(h * hz);
        for (size_t i = 0; i < signal.size(); ++i) {
            const double v = amplitude * std::exp(-rate * i / kRate) * std::sin(w * i + phase);
            signal[i] += dip * v;
            plain[i] += v;
        }
    }
    for (size_t i = 0; i < size_t(0.002 * kRate); ++i) signal[i] *= double(i) / (0.002 * kRate);
    FadeTail(&signal, 0.1);
    return ToPcm(signal, &plain);
}

// Bass: a sine with a few harmonics, looped, for the off-beat pulse.
std::vector<int16_t> Bass(const LoopPlan& plan) {
    const std::vector<double> sine = SineTable(plan.frames);
    std::vector<double> signal(plan.frames, 0.0);
    const double amplitudes[5] = {1.0, 0.45, 0.22, 0.1, 0.05};
    for (uint64_t h = 1; h <= 5; ++h) AddPartial(&signal, sine, plan.cycles * h, amplitudes[h - 1], plan.frames / (h + 2));
    return ToPcm(signal);
}

// Crash: bright noise that rings out over four seconds.
std::vector<int16_t> Crash() {
    std::vector<double> signal(size_t(4.5 * kRate));
    Noise noise{0xC7A5u};
    Svf a{}, b{};
    for (size_t i = 0; i < signal.size(); ++i) {
        const double t = i / kRate;
        double high = 0.0, unused = 0.0;
        SvfStep(&a, NoiseNext(&noise), 3800.0, 1.2, &high);
        const double shimmer = SvfStep(&b, high, 6200.0, 0.3, &unused);
        const double envelope = (t < 0.002 ? t / 0.002 : 1.0) * (0.6 * std::exp(-t / 0.12) + 0.4 * std::exp(-t / 0.75));
        signal[i] = (0.6 * high + 0.5 * shimmer) * envelope;
    }
    FadeTail(&signal, 0.6);
    return ToPcm(signal);
}

struct StackPlan {
    const char* name;
    const int32_t* detune;
    int32_t voices;
    double (*shape)(int32_t harmonic);
    double cutoff;         // at C-4; it moves with the pitch, so every note keeps the timbre
    uint32_t seed;
    uint8_t volume;
};

// A detuned stack made again every five semitones from `lowest` to `highest` (XM notes), each
// sample at its own pitch, so that the dip in the low mids stays where it is whichever note
// plays; notes outside the range take the nearest sample.
void KeyedStack(XmInstrument* instrument, const StackPlan& plan, int32_t lowest, int32_t highest) {
    const double c4 = Xm_NoteFrequency(XM_NOTE_C4);
    const int32_t count = (highest - lowest) / 5 + 1;
    for (int32_t k = 0; k < count; ++k) {
        const double hz = Xm_NoteFrequency(lowest + 2 + 5 * k);
        const LoopPlan loop = PlanLoop(hz, 2.0);
        XmSample* s = Xm_AddSample(instrument, plan.name);
        s->data = DetunedStack(loop, plan.detune, plan.voices, plan.shape, plan.cutoff * loop.hz / c4, plan.seed);
        LoopWhole(s);
        Xm_TuneSample(s, kRate, loop.hz);
        s->volume = plan.volume;
    }
    for (int32_t n = 0; n < 96; ++n) {
        const int32_t k = (n + 1 - lowest) / 5;
        instrument->sampleForNote[n] = uint8_t(n + 1 < lowest ? 0 : k >= count ? count - 1 : k);
    }
}

// Envelope points are in ticks: 60 a second.
void AddInstruments(XmModule* m) {
    const double c4 = Xm_NoteFrequency(XM_NOTE_C4);
    {
        // Pad: seven detuned saws (a few cents apart) through a soft low-pass; slow attack and release.
        XmInstrument* pad = Xm_GetInstrument(m, Xm_AddInstrument(m, "pad"));
        const int32_t detune[] = {-3, -2, -1, 0, 1, 2, 3};
        const StackPlan plan = {"detuned saw", detune, 7, PadShape, 1150.0, 0x9AD1u, 58};
        KeyedStack(pad, plan, N(2, A), N(5, C));
        const XmEnvelopePoint points[] = {{0, 0}, {90, 64}, {140, 58}, {295, 0}};
        SetEnvelope(&pad->volumeEnvelope, points, 4, 2, -1, -1);
        pad->fadeout = 240;  // silent 2.3 s after a key-off
    }
    {
        // Glass: three detuned pulses, brighter, very slow swell.
        XmInstrument* glass = Xm_GetInstrument(m, Xm_AddInstrument(m, "glass"));
        const int32_t detune[] = {-1, 0, 2};
        const StackPlan plan = {"detuned pulse", detune, 3, PulseShape, 4000.0, 0x61A55u, 48};
        KeyedStack(glass, plan, N(4, E), N(5, A));
        const XmEnvelopePoint points[] = {{0, 0}, {135, 44}, {210, 36}, {375, 0}};
        SetEnvelope(&glass->volumeEnvelope, points, 4, 2, -1, -1);
        glass->fadeout = 240;
    }
    {
        XmInstrument* sub = Xm_GetInstrument(m, Xm_AddInstrument(m, "sub"));
        XmSample* s = Xm_AddSample(sub, "sine");
        const LoopPlan plan = PlanLoop(Xm_NoteFrequency(XM_NOTE_C4 - 12), 1.0);
        s->data = SubSine(plan);
        LoopWhole(s);
        Xm_TuneSample(s, kRate, plan.hz);
        s->volume = 44;
        const XmEnvelopePoint points[] = {{0, 0}, {75, 64}, {200, 0}};
        SetEnvelope(&sub->volumeEnvelope, points, 3, 1, -1, -1);
        sub->fadeout = 320;
    }
    {
        // Wind: gusts from a looping volume envelope, drifting across the field with the panning one.
        XmInstrument* wind = Xm_GetInstrument(m, Xm_AddInstrument(m, "wind"));
        XmSample* s = Xm_AddSample(wind, "filtered noise");
        s->data = Wind(uint32_t(4.0 * kRate));
        LoopWhole(s);
        Xm_TuneSample(s, kRate, c4);
        s->volume = 46;
        const XmEnvelopePoint volume[] = {{0, 0}, {100, 54}, {225, 34}, {350, 64}, {500, 36}, {650, 54}};
        SetEnvelope(&wind->volumeEnvelope, volume, 6, -1, 1, 5);
        const XmEnvelopePoint panning[] = {{0, 32}, {175, 14}, {375, 50}, {550, 22}, {700, 32}};
        SetEnvelope(&wind->panningEnvelope, panning, 5, -1, 0, 4);
        wind->fadeout = 400;
    }
    {
        XmInstrument* bell = Xm_GetInstrument(m, Xm_AddInstrument(m, "bell"));
        XmSample* s = Xm_AddSample(bell, "inharmonic bell");
        const double prime = Xm_NoteFrequency(XM_NOTE_C4 + 12);
        s->data = Bell(prime, 7.0);
        Xm_TuneSample(s, kRate, prime);
        s->volume = 56;
        const XmEnvelopePoint points[] = {{0, 64}, {1, 64}};
        SetEnvelope(&bell->volumeEnvelope, points, 2, 1, -1, -1);
        bell->fadeout = 480;  // a key-off fades the ring out in about a second
    }
    struct OneShot {
        const char* name;
        std::vector<int16_t> data;
        uint8_t volume;
    };
    const OneShot kit[] = {
        {"kick", Kick(), 64},
        {"clap", Clap(0.55), 64},
        {"hat", Hat(0.065, 0.22, 0x4A7u), 64},
    };
    for (const OneShot& drum : kit) {
        XmInstrument* instrument = Xm_GetInstrument(m, Xm_AddInstrument(m, drum.name));
        XmSample* s = Xm_AddSample(instrument, drum.name);
        s->data = drum.data;
        Xm_TuneSample(s, kRate, c4);  // plays as recorded at C-4
        s->volume = drum.volume;
    }
    {
        XmInstrument* bass = Xm_GetInstrument(m, Xm_AddInstrument(m, "bass"));
        XmSample* s = Xm_AddSample(bass, "warm sine");
        const LoopPlan plan = PlanLoop(Xm_NoteFrequency(XM_NOTE_C4 - 12), 1.0);
        s->data = Bass(plan);
        LoopWhole(s);
        Xm_TuneSample(s, kRate, plan.hz);
        s->volume = 40;
        const XmEnvelopePoint points[] = {{0, 0}, {1, 64}, {8, 46}, {30, 40}, {40, 0}};
        SetEnvelope(&bass->volumeEnvelope, points, 5, 3, -1, -1);
    }
    {
        XmInstrument* pluck = Xm_GetInstrument(m, Xm_AddInstrument(m, "pluck"));
        // Made every five semitones, as the pads are, so that its dip in the low mids stays put.
        const int32_t lowest = N(3, A), count = (N(6, F) - lowest) / 5 + 1;
        for (int32_t k = 0; k < count; ++k) {
            const double hz = Xm_NoteFrequency(lowest + 2 + 5 * k);
            XmSample* s = Xm_AddSample(pluck, "plucked saw");
            s->data = Pluck(hz, 1.6);
            Xm_TuneSample(s, kRate, hz);
            s->volume = 48;
        }
        for (int32_t n = 0; n < 96; ++n) {
            const int32_t k = (n + 1 - lowest) / 5;
            pluck->sampleForNote[n] = uint8_t(n + 1 < lowest ? 0 : k >= count ? count - 1 : k);
        }
    }
    {
        XmInstrument* crash = Xm_GetInstrument(m, Xm_AddInstrument(m, "crash"));
        XmSample* s = Xm_AddSample(crash, "crash");
        s->data = Crash();
        Xm_TuneSample(s, kRate, c4);
        s->volume = 40;
    }
    {
        XmInstrument* roll = Xm_GetInstrument(m, Xm_AddInstrument(m, "clap roll"));
        XmSample* s = Xm_AddSample(roll, "clap roll");
        s->data = Clap(0.0);
        Xm_TuneSample(s, kRate, c4);
        s->volume = 64;
    }
}

// The score.
const uint8_t kPanning = 0x08;
const uint8_t kTonePortamento = 0x03;
const uint8_t kExtended = 0x0E;
const uint8_t kRetrigger = 0x90;       // E9x: the note again every x ticks
const uint8_t kPatternDelay = 0xE0;    // EEx: the row x more times
// 150 BPM: a tick is exactly 735 samples at 44100 Hz and 800 at 48000 Hz, so the module's
// time as rendered is its nominal time at either rate (players round a tick down to whole
// samples, so most tempos drift), and 18 ticks make a row of 0.3 s, exactly 21 frames at
// 70 Hz; a beat (two rows) is 0.6 s, and a sixteenth is 9 ticks.
const uint8_t kSpeed = 18, kBpm = 150;
const int32_t kRowsPerBar = 8;         // rows are eighths; four beats a bar
const int32_t kPatternRows = DRONES_PATTERN_ROWS;
const int32_t kTitleRows = 14;         // order 2: rows 0 and 1 held 18 rows (5.4 s), then 12 rows of tail
const int32_t kCodaRows = 48;          // order 3: the closing roll's quiet coda, 14.4 s
const int32_t kClosingRow = 6;         // order 2: where the closing roll begins, once the title is dark
const int32_t kTailRows = 7;           // order 4: 2 s of silence after the end
const uint8_t kTitleHold[2] = {15, 1}; // pattern delays of order 2's rows 0 and 1: 16 rows + 2 rows

// Where the sections begin, in bars of the particle part (orders 0 and 1, 64 bars).
const int32_t kSectionBar[DRONES_CUE_TITLE + 1] = {0, 8, 16, 32, 40, 56, 64};

void Put(XmModule* m, uint16_t pattern, uint16_t row, uint16_t channel, uint8_t note, uint8_t instrument,
         uint8_t volume, uint8_t effect = 0, uint8_t param = 0) {
    XmCell* cell = Xm_GetCell(m, pattern, row, channel);
    cell->note = note;
    cell->instrument = instrument;
    // The score was written 6.4 dB quieter than the mix wants; the kick keeps its own level.
    const int32_t level = instrument == INS_KICK ? volume : (volume * 21 + 5) / 10;
    cell->volume = volume ? uint8_t(XM_VOLUME_SET + (level > 64 ? 64 : level)) : 0;
    cell->effect = effect;
    cell->param = param;
}

// A cell of the particle part by its row counted from the song's start (0 … 511).
void PutAt(XmModule* m, int32_t at, uint16_t channel, uint8_t note, uint8_t instrument, uint8_t volume,
           uint8_t effect = 0, uint8_t param = 0) {
    Put(m, uint16_t(at / kPatternRows), uint16_t(at % kPatternRows), channel, note, instrument, volume, effect, param);
}

int32_t Bar(int32_t bar, int32_t row = 0) { return bar * kRowsPerBar + row; }

struct Chord {
    uint8_t low, mid, high;   // the pad's voicing
    uint8_t root;             // the sub bass note
};

// The chords of D Dorian (and the A major that leads back to the title's D minor).
const Chord kDm9 = {N(3, D), N(3, A), N(4, E), N(2, D)};
const Chord kDm = {N(3, D), N(3, A), N(4, F), N(2, D)};
const Chord kC = {N(3, C), N(3, G), N(4, E), N(2, C)};
const Chord kG = {N(2, B), N(3, G), N(4, D), N(1, G)};
const Chord kAm = {N(2, A), N(3, E), N(4, C), N(1, A)};
const Chord kF = {N(3, F), N(3, A), N(4, C), N(1, F)};
const Chord kA = {N(2, A), N(3, E), N(4, 1), N(1, A)};
const Chord kEm = {N(2, B), N(3, E), N(4, G), N(1, E)};

// One chord every two bars, 32 in all.
const Chord* const kProgression[32] = {
    &kDm9, &kC, &kG, &kDm,                       // opening
    &kDm9, &kC, &kG, &kDm,                       // pulse
    &kDm, &kC, &kG, &kDm, &kF, &kC, &kG, &kAm,   // groove
    &kF, &kC, &kDm, &kG,                         // break
    &kAm, &kF, &kC, &kG, &kAm, &kF, &kG, &kA,    // build: its own turn, ending on the open A
    &kF, &kG, &kEm, &kA,                         // rise: a climb of its own onto the open A
};

int32_t SectionOfBar(int32_t bar) {
    int32_t section = 0;
    while (section + 1 < DRONES_CUE_TITLE && bar >= kSectionBar[section + 1]) ++section;
    return section;
}

void KeyOff(XmModule* m, uint16_t pattern, uint16_t row, uint16_t channel) {
    Put(m, pattern, row, channel, XM_NOTE_OFF, 0, 0);
}

// Three pad voices on one set of channels: low in the middle, the others spread.
void PadChord(XmModule* m, int32_t at, int32_t set, const Chord& chord, uint8_t volume) {
    const uint8_t pans[2][3] = {{0x78, 0x38, 0xC8}, {0x88, 0xC8, 0x38}};
    const uint8_t notes[3] = {chord.low, chord.mid, chord.high};
    const uint16_t first = set == 0 ? CH_PAD_A : CH_PAD_B, other = set == 0 ? CH_PAD_B : CH_PAD_A;
    for (uint16_t v = 0; v < 3; ++v) {
        PutAt(m, at, uint16_t(first + v), notes[v], INS_PAD, volume, kPanning, pans[set][v]);
        PutAt(m, at, uint16_t(other + v), XM_NOTE_OFF, 0, 0);
    }
}

// A bell note with two echoes on the echo channel, each half as loud, `gap` rows later and
// on the other side. Bells alternate channels; `side` 0 is the left one.
void BellNote(XmModule* m, int32_t at, int32_t side, uint8_t note, uint8_t volume, int32_t gap = 3) {
    const uint16_t channel = side == 0 ? CH_BELL_L : CH_BELL_R;
    PutAt(m, at, channel, note, INS_BELL, volume, kPanning, side == 0 ? 0x58 : 0xA8);
    uint8_t echo = volume;
    for (int32_t k = 1; k <= 2; ++k) {
        echo = uint8_t(echo / 2);
        PutAt(m, at + k * gap, CH_ECHO, note, INS_BELL, echo, kPanning, side == 0 ? 0xD8 : 0x28);
    }
}

struct Melody {
    int32_t bar, row;
    uint8_t note, volume;
};

// The bells: a phrase over the groove, a lead over the break, a climb through the build.
const Melody kBells[] = {
    {2, 0, N(5, A), 24}, {5, 4, N(5, E), 20},
    {16, 0, N(5, A), 50}, {17, 2, N(5, G), 44}, {17, 6, N(5, E), 20}, {18, 0, N(5, D), 48},
    {19, 4, N(5, E), 42}, {20, 0, N(5, F), 50}, {21, 4, N(5, C), 42}, {22, 0, N(5, D), 48},
    {22, 6, N(5, A), 44}, {23, 4, N(5, G), 42}, {24, 0, N(6, C), 52}, {25, 4, N(5, A), 44},
    {26, 0, N(5, B), 50}, {26, 6, N(6, D), 46}, {27, 4, N(6, C), 44}, {28, 0, N(5, A), 50},
    {29, 2, N(5, G), 44}, {29, 4, N(5, E), 42}, {30, 0, N(5, E), 48},
    {32, 0, N(6, C), 58}, {33, 4, N(5, A), 50}, {34, 0, N(6, D), 58}, {35, 2, N(5, A), 50},
    {35, 6, N(5, F), 46}, {36, 0, N(5, E), 56}, {37, 4, N(5, G), 50}, {38, 0, N(5, B), 58},
    {39, 2, N(6, D), 50},
    {40, 0, N(5, A), 44}, {44, 0, N(5, G), 44}, {48, 0, N(6, C), 46}, {52, 0, N(6, E), 46},
    {56, 0, N(6, D), 50}, {58, 0, N(6, E), 50}, {60, 0, N(6, G), 20}, {62, 0, N(6, A), 20},
};

void WriteHarmony(XmModule* m) {
    const uint8_t padVolume[DRONES_CUE_TITLE] = {16, 27, 34, 30, 36, 34};
    const uint8_t subVolumes[DRONES_CUE_TITLE] = {12, 8, 8, 13, 8, 8};  // the sub where it was before the score grew louder
    for (int32_t slot = 0; slot < 32; ++slot) {
        const int32_t at = Bar(slot * 2);
        const Chord& chord = *kProgression[slot];
        const int32_t section = SectionOfBar(slot * 2);
        // The build's pads swell chord by chord, from below the break's level to the rise's.
        const uint8_t volume = section == DRONES_CUE_BUILD ? uint8_t(20 + (slot - 20) * 5 / 2) : padVolume[section];
        // Where the kick plays, the pads keep their lowest voice above its band.
        Chord voiced = chord;
        const bool drums = section != DRONES_CUE_OPENING && section != DRONES_CUE_BREAK;
        if (drums && voiced.low < N(3, D)) voiced.low = uint8_t(voiced.low + 12);
        PadChord(m, at, slot & 1, voiced, volume);
        // The sub glides to its next root (no new attack, no gap).
        const uint8_t subVolume = subVolumes[SectionOfBar(slot * 2)];
        if (slot == 0) PutAt(m, at, CH_SUB, chord.root, INS_SUB, subVolume, kPanning, 0x80);
        else PutAt(m, at, CH_SUB, chord.root, 0, subVolume, kTonePortamento, 0x04);
        for (int32_t r = 1; r < 6; ++r) PutAt(m, at + r, CH_SUB, 0, 0, 0, kTonePortamento, 0);
    }
    // Glass swells: the opening, the break, the rise.
    const Melody glass[] = {{1, 0, N(4, F), 28}, {5, 0, N(4, E), 28}, {32, 0, N(4, A), 50},
                            {36, 0, N(4, G), 50}, {56, 0, N(5, D), 30}, {60, 0, N(5, E), 26}};
    for (const Melody& g : glass) PutAt(m, Bar(g.bar, g.row), CH_GLASS, g.note, INS_GLASS, g.volume, kPanning, 0xA8);
    PutAt(m, Bar(12), CH_GLASS, XM_NOTE_OFF, 0, 0);
    PutAt(m, Bar(40), CH_GLASS, XM_NOTE_OFF, 0, 0);
    // Wind: strong alone at the opening and in the break, a bed elsewhere, a riser into the title.
    PutAt(m, 0, CH_WIND, N(4, C), INS_WIND, 15);
    const Melody wind[] = {{8, 0, 0, 36}, {16, 0, 0, 40}, {32, 0, 0, 44}, {40, 0, 0, 38}};
    for (const Melody& w : wind) PutAt(m, Bar(w.bar), CH_WIND, 0, 0, w.volume);
    for (int32_t r = 0; r < 64; r += 4) PutAt(m, Bar(56) + r, CH_WIND, 0, 0, uint8_t(28 + r * 36 / 60));
    for (const Melody& b : kBells) BellNote(m, Bar(b.bar, b.row), int32_t(&b - kBells) & 1, b.note, b.volume);
}

// Which rows of a bar each drum plays (bit n for row n), by section and half of the section:
// the kit's own timeline, which the start-up script hands to the picture as well.
const DronesDrums kDrums[DRONES_CUE_TITLE][2] = {
    {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}},  // opening: no drums
    {{0x55, 0x00, 0xAA}, {0x55, 0x00, 0xAA}},  // pulse: the kick on the beats, hats between
    {{0x55, 0x44, 0xFF}, {0x55, 0x44, 0xFF}},  // groove: four to the bar, clap on two and four
    {{0x01, 0x00, 0x00}, {0x01, 0x00, 0xAA}},  // break: a heartbeat on the bar, hats come back
    {{0x19, 0x44, 0xAA}, {0x59, 0x44, 0xFF}},  // build: a broken kick (1, 2-and, 3), then one more
    {{0x55, 0x44, 0xFF}, {0x55, 0xFF, 0xFF}},  // rise: four to the bar, then the clap rolls
};

bool Plays(uint8_t mask, int32_t row) { return ((mask >> row) & 1) != 0; }

void WriteRhythm(XmModule* m) {
    for (int32_t bar = kSectionBar[DRONES_CUE_PULSE]; bar < kSectionBar[DRONES_CUE_TITLE]; ++bar) {
        const int32_t section = SectionOfBar(bar);
        const int32_t first = kSectionBar[section], last = kSectionBar[section + 1];
        const int32_t half = bar >= (first + last) / 2 ? 1 : 0;
        const DronesDrums& drums = kDrums[section][half];
        const Chord& chord = *kProgression[bar / 2];
        // Across the build everything grows, bar by bar: 0 at its first bar, 1 at its last.
        const float grow = section == DRONES_CUE_BUILD ? float(bar - first) / float(last - 1 - first) : 0.0f;
        for (int32_t row = 0; row < kRowsPerBar; ++row) {
            const int32_t at = Bar(bar, row);
            const bool beat = (row & 1) == 0;
            if (Plays(drums.kicks, row)) {
                uint8_t volume = 54;
                if (section == DRONES_CUE_PULSE) volume = uint8_t(48 + (bar - first) * 2);
                if (section == DRONES_CUE_BREAK) volume = 40;
                if (section == DRONES_CUE_RISE) volume = 55;  // under the clap roll, the loudest part
                if (section == DRONES_CUE_BUILD) volume = uint8_t(42 + 20 * grow);
                // Under a clap the kick gives way a little, so the two together keep their peak.
                if (Plays(drums.snares, row)) volume = uint8_t(volume * 9 / 10);
                PutAt(m, at, CH_KICK, N(4, C), INS_KICK, volume);
                // The sub ducks under the kick and comes back on the next row, so the kick's
                // low end stands out of the bass.
                Xm_GetCell(m, uint16_t(at / kPatternRows), uint16_t(at % kPatternRows), CH_SUB)->volume =
                    uint8_t(XM_VOLUME_SET + 4);
                if (!Plays(drums.kicks, (row + 1) & 7) && at + 1 < 2 * kPatternRows)
                    Xm_GetCell(m, uint16_t((at + 1) / kPatternRows), uint16_t((at + 1) % kPatternRows), CH_SUB)->volume =
                        uint8_t(XM_VOLUME_SET + 10);
            }
            // The clap; in the rise's second half a roll, eighths and then sixteenths.
            if (Plays(drums.snares, row)) {
                if (section == DRONES_CUE_RISE && half == 1) {
                    const int32_t step = (bar - 60) * kRowsPerBar + row;  // 0 … 31
                    const uint8_t volume = uint8_t(36 + step * 28 / 31);
                    if (bar >= 62) PutAt(m, at, CH_CLAP, N(4, C), INS_CLAP_ROLL, volume, kExtended, kRetrigger | 9);
                    else PutAt(m, at, CH_CLAP, N(4, C), INS_CLAP_ROLL, volume);
                } else {
                    PutAt(m, at, CH_CLAP, N(4, C), INS_CLAP, uint8_t(section == DRONES_CUE_BUILD ? 44 + 20 * grow : 56));
                }
            }
            // Hats: off-beats, then eighths, then sixteenths (a retrigger halfway through the row).
            if (Plays(drums.hats, row)) {
                // Loud enough to give every section with drums its air above 2 kHz.
                uint8_t hat = beat ? 28 : 60, param = 0;
                if (section == DRONES_CUE_PULSE) hat = 64;
                if (section == DRONES_CUE_BREAK) hat = 64;
                if (section == DRONES_CUE_BUILD) hat = uint8_t((beat ? 18 : 28) + 19 * grow), param = half ? kRetrigger | 9 : 0;
                if (section == DRONES_CUE_RISE) hat = beat ? 44 : 60, param = kRetrigger | 9;
                PutAt(m, at, CH_HAT, N(4, C), INS_HAT, hat, param ? kExtended : 0, param);
            }
            // Bass on the off-beats, short, pumping against the kick (groove and rise); in the
            // build it follows the broken kick, on the rows the kick leaves free.
            const bool bassSection = section == DRONES_CUE_GROOVE || section == DRONES_CUE_BUILD || section == DRONES_CUE_RISE;
            const bool bassRow = section == DRONES_CUE_BUILD ? !Plays(drums.kicks, row) && row != 7 : !beat;
            const uint8_t bass = uint8_t(section == DRONES_CUE_BUILD ? 9 + 7 * grow : 15);
            if (bassSection && bassRow) PutAt(m, at, CH_BASS, uint8_t(chord.root + 24), INS_BASS, bass, kPanning, 0x80);
            if (bassSection && !bassRow) PutAt(m, at, CH_BASS, XM_NOTE_OFF, 0, 0);
            // The arpeggio through the build and the rise, with its echo three eighths later;
            // the build's climbs an octave in its second half and grows louder.
            if (section == DRONES_CUE_BUILD || section == DRONES_CUE_RISE) {
                const uint8_t tones[8] = {chord.low, chord.mid, chord.high, uint8_t(chord.low + 12),
                                          chord.high, chord.mid, chord.high, uint8_t(chord.low + 12)};
                const uint8_t volume = section == DRONES_CUE_RISE ? 38 : uint8_t(21 + 16 * grow);
                const uint8_t octave = section == DRONES_CUE_BUILD && half ? 24 : 12;
                PutAt(m, at, CH_PLUCK, uint8_t(tones[row] + octave), INS_PLUCK, volume, kPanning, 0x60);
                if (at + 3 < 2 * kPatternRows) PutAt(m, at + 3, CH_PLUCK_ECHO, uint8_t(tones[row] + octave), INS_PLUCK, uint8_t(volume / 3), kPanning, 0xA0);
            }
        }
    }
    PutAt(m, Bar(32), CH_BASS, XM_NOTE_OFF, 0, 0);
}

// Order 2: the hit; rows 0 and 1 stretched by pattern delays so the title stands, then at
// row 2 every voice is let go and decays to silence well before order 3.
void WriteTitle(XmModule* m, uint16_t title) {
    Put(m, title, 0, CH_PLUCK_ECHO, 0, 0, 0, kExtended, uint8_t(kPatternDelay | kTitleHold[0]));
    Put(m, title, 1, CH_PLUCK_ECHO, 0, 0, 0, kExtended, uint8_t(kPatternDelay | kTitleHold[1]));
    Put(m, title, 0, CH_CRASH, N(4, C), INS_CRASH, 56, kPanning, 0x90);
    Put(m, title, 0, CH_KICK, N(4, C), INS_KICK, 50);
    Put(m, title, 0, CH_LOW, N(3, C), INS_KICK, 46);     // the kick an octave down: a long boom
    Put(m, title, 0, CH_SUB, N(1, D), INS_SUB, 64, kPanning, 0x80);
    // D minor nine, open: D A E below, F A C above.
    const uint8_t low[3] = {N(3, D), N(3, A), N(4, E)}, high[3] = {N(4, F), N(4, A), N(5, C)};
    const uint8_t pans[2][3] = {{0x78, 0x38, 0xC8}, {0x88, 0xC8, 0x38}};
    for (uint16_t v = 0; v < 3; ++v) {
        Put(m, title, 0, uint16_t(CH_PAD_A + v), low[v], INS_PAD, 36, kPanning, pans[0][v]);
        Put(m, title, 0, uint16_t(CH_PAD_B + v), high[v], INS_PAD, 32, kPanning, pans[1][v]);
    }
    Put(m, title, 0, CH_GLASS, N(5, D), INS_GLASS, 44, kPanning, 0xA8);
    Put(m, title, 0, CH_BELL_L, N(6, D), INS_BELL, 60, kPanning, 0x58);
    Put(m, title, 0, CH_BELL_R, N(5, A), INS_BELL, 50, kPanning, 0xA8);
    Put(m, title, 0, CH_WIND, XM_NOTE_OFF, 0, 0);
    Put(m, title, 0, CH_BASS, XM_NOTE_OFF, 0, 0);
    Put(m, title, 1, CH_BELL_R, N(5, D), INS_BELL, 44, kPanning, 0xA8);
    for (uint16_t channel : {uint16_t(CH_PAD_A), uint16_t(CH_PAD_A + 1), uint16_t(CH_PAD_A + 2), uint16_t(CH_PAD_B),
                             uint16_t(CH_PAD_B + 1), uint16_t(CH_PAD_B + 2), uint16_t(CH_GLASS), uint16_t(CH_SUB),
                             uint16_t(CH_BELL_L), uint16_t(CH_BELL_R), uint16_t(CH_ECHO)})
        KeyOff(m, title, 2, channel);
}

// Order 3: under the closing roll, the title's chord comes back softly, high and open, with
// a few bells and their echoes over the wind; everything is let go well before order 4, so the
// music has died away when the roll has faded out.
void WriteCoda(XmModule* m, uint16_t coda) {
    const uint8_t voices[3] = {N(3, D), N(3, A), N(4, E)};
    const uint8_t pans[3] = {0x78, 0x38, 0xC8};
    for (uint16_t v = 0; v < 3; ++v) Put(m, coda, 0, uint16_t(CH_PAD_A + v), voices[v], INS_PAD, 38, kPanning, pans[v]);
    Put(m, coda, 0, CH_GLASS, N(5, A), INS_GLASS, 36, kPanning, 0xA8);
    Put(m, coda, 0, CH_WIND, N(4, C), INS_WIND, 30);
    Put(m, coda, 16, uint16_t(CH_PAD_B), N(4, F), INS_PAD, 30, kPanning, 0x88);
    const Melody bells[] = {{0, 4, N(5, A), 30}, {0, 12, N(5, E), 26}, {0, 20, N(5, D), 28}, {0, 28, N(5, A), 22}};
    for (const Melody& b : bells) {
        const int32_t side = int32_t(&b - bells) & 1;
        Put(m, coda, uint16_t(b.row), side == 0 ? CH_BELL_L : CH_BELL_R, b.note, INS_BELL, b.volume, kPanning,
            side == 0 ? 0x58 : 0xA8);
        Put(m, coda, uint16_t(b.row + 3), CH_ECHO, b.note, INS_BELL, uint8_t(b.volume / 2), kPanning, side == 0 ? 0xD8 : 0x28);
    }
    for (uint16_t channel : {uint16_t(CH_PAD_A), uint16_t(CH_PAD_A + 1), uint16_t(CH_PAD_A + 2), uint16_t(CH_PAD_B),
                             uint16_t(CH_GLASS), uint16_t(CH_WIND), uint16_t(CH_BELL_L), uint16_t(CH_BELL_R),
                             uint16_t(CH_ECHO)})
        KeyOff(m, coda, 34, channel);
}

void WriteScore(XmModule* m) {
    const uint16_t first = Xm_AddPattern(m, kPatternRows);
    const uint16_t second = Xm_AddPattern(m, kPatternRows);
    const uint16_t title = Xm_AddPattern(m, kTitleRows);
    const uint16_t coda = Xm_AddPattern(m, kCodaRows);
    const uint16_t tail = Xm_AddPattern(m, kTailRows);
    m->orders = {uint8_t(first), uint8_t(second), uint8_t(title), uint8_t(coda), uint8_t(tail)};
    WriteHarmony(m);
    WriteRhythm(m);
    WriteTitle(m, title);
    WriteCoda(m, coda);
}

double RowSeconds() { return kSpeed * 2.5 / kBpm; }

DronesCue MakeCue(const char* name, uint16_t order, uint16_t row, double seconds) {
    return DronesCue{name, order, row, seconds};
}
}  // namespace

const DronesCue* Drones_Cues() {
    static DronesCue cues[DRONES_CUES];
    static const char* const kNames[DRONES_CUE_TITLE] = {"opening", "pulse", "groove", "break", "build", "rise"};
    for (int32_t i = 0; i < DRONES_CUE_TITLE; ++i) {
        const int32_t at = Bar(kSectionBar[i]);
        cues[i] = MakeCue(kNames[i], uint16_t(at / kPatternRows), uint16_t(at % kPatternRows), at * RowSeconds());
    }
    const double title = 2 * kPatternRows * RowSeconds();
    const double fade = title + (2 + kTitleHold[0] + kTitleHold[1]) * RowSeconds();
    cues[DRONES_CUE_TITLE] = MakeCue("title", 2, 0, title);
    cues[DRONES_CUE_FADE] = MakeCue("fade", 2, 2, fade);
    cues[DRONES_CUE_CLOSING] = MakeCue("closing", 2, kClosingRow, fade + (kClosingRow - 2) * RowSeconds());
    cues[DRONES_CUE_END] = MakeCue("end", 4, 0, fade + (kTitleRows - 2 + kCodaRows) * RowSeconds());
    return cues;
}

const DronesDrums* Drones_Drums(int32_t section, int32_t half) { return &kDrums[section][half != 0]; }

XmModule Drones_Build() {
    XmModule m = Xm_NewModule("drones", CHANNELS, kSpeed, kBpm);
    AddInstruments(&m);
    WriteScore(&m);
    return m;
}

bool Drones_Write(std::vector<uint8_t>* out, char* error, uint32_t errorSize) {
    return Xm_Write(Drones_Build(), out, error, errorSize);
}
