// The XM writer: checks a module against the FastTracker 2 layout, then serialises it.
#include "content/xm_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/reason.h"

namespace {
// Four bytes for this size field, eight 16-bit fields and the 256-byte order table: 4 + 16 + 256.
// Xm_Write must write exactly these, since a reader uses the size to find the first pattern.
const uint32_t kHeaderSize = 276;          // counted from offset 60
// The 29 bytes of the short header, then 4 for the sample header size, 96 for the note map, 2 × 48
// for the envelope points, 14 for counts, point indices, types and vibrato, 2 for the fadeout and
// 22 zeros. A field added to PutInstrument must be reflected here.
const uint32_t kInstrumentHeaderSize = 263;
// Size 4, name 22, type 1 and sample count 2: what PutInstrument writes before it returns early.
const uint32_t kEmptyInstrumentHeaderSize = 29;
// Three 32-bit fields, six single bytes and a 22-byte name.
const uint32_t kSampleHeaderSize = 40;
// Size 4, packing type 1, row count 2 and packed size 2; the packed cells are not counted.
const uint32_t kPatternHeaderSize = 9;
const uint32_t kMaxSampleFrames = 0x7FFFFFFF / 2;  // the byte length must fit the 32-bit fields

void Put8(std::vector<uint8_t>* out, uint32_t value) { out->push_back(uint8_t(value)); }
void Put16(std::vector<uint8_t>* out, uint32_t value) {
    uint8_t bytes[2];
    Bytes_WriteU16(bytes, value);
    out->insert(out->end(), bytes, bytes + 2);
}
void Put32(std::vector<uint8_t>* out, uint32_t value) {
    uint8_t bytes[4];
    Bytes_WriteU32(bytes, value);
    out->insert(out->end(), bytes, bytes + 4);
}
// Writes exactly width bytes: a longer name is cut, a shorter one is padded with zeros, and one
// that fills the field has no terminator. "vorn xm writer" has 14 characters, so in 20 bytes it is
// followed by 6 zeros.
void PutName(std::vector<uint8_t>* out, const std::string& name, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) out->push_back(i < name.size() ? uint8_t(name[i]) : 0);
}
void PutZeros(std::vector<uint8_t>* out, uint32_t count) { out->insert(out->end(), count, 0); }

// The instrument number is for the message only and counts from 1. An envelope that is off is
// checked just as strictly, because its points are written too.
bool CheckEnvelope(const XmEnvelope& envelope, const char* what, uint32_t instrument, char* error,
                   uint32_t errorSize) {
    // Must come first: it bounds the reads of points below and keeps the count small enough for
    // the int8_t cast.
    if (envelope.count > XM_MAX_ENVELOPE_POINTS)
        return Reason_Fail(error, errorSize, "instrument %u: %s envelope has %u points (at most %d)", instrument, what,
                    envelope.count, XM_MAX_ENVELOPE_POINTS);
    if (envelope.on && envelope.count == 0)
        return Reason_Fail(error, errorSize, "instrument %u: %s envelope is on but has no points", instrument, what);
    for (uint32_t i = 0; i < envelope.count; ++i) {
        if (envelope.points[i].value > 64)
            return Reason_Fail(error, errorSize, "instrument %u: %s envelope point %u has value %u (at most 64)",
                        instrument, what, i, envelope.points[i].value);
        // Ticks must rise strictly; two points on the same tick are refused.
        if (i > 0 && envelope.points[i].tick <= envelope.points[i - 1].tick)
            return Reason_Fail(error, errorSize, "instrument %u: %s envelope point %u does not come after point %u",
                        instrument, what, i, i - 1);
    }
    const int8_t indices[3] = {envelope.sustain, envelope.loopStart, envelope.loopEnd};
    // -1 stands for "not set" and is the only index that passes when the envelope has no points.
    for (int8_t index : indices) {
        if (index >= int8_t(envelope.count) || index < -1)
            return Reason_Fail(error, errorSize, "instrument %u: %s envelope refers to point %d of %u", instrument, what,
                        index, envelope.count);
    }
    // The loop ends are set together or not at all. A loop from a point to itself, such as 3 … 3,
    // is allowed.
    if ((envelope.loopStart < 0) != (envelope.loopEnd < 0) || envelope.loopStart > envelope.loopEnd)
        return Reason_Fail(error, errorSize, "instrument %u: %s envelope loop %d … %d is not a range", instrument, what,
                    envelope.loopStart, envelope.loopEnd);
    return true;
}

// Stops at the first problem and describes it in error. The Put functions below test nothing
// themselves: they index, double and narrow values on the strength of these checks, so a limit
// loosened here has to be followed through there.
bool CheckModule(const XmModule& m, char* error, uint32_t errorSize) {
    if (m.name.size() > XM_MODULE_NAME_LENGTH)
        return Reason_Fail(error, errorSize, "module name has %zu characters (at most %d)", m.name.size(),
                    XM_MODULE_NAME_LENGTH);
    // Also rules out zero channels before the cell messages divide by m.channels.
    if (m.channels < 2 || m.channels > XM_MAX_CHANNELS || m.channels % 2 != 0)
        return Reason_Fail(error, errorSize, "%u channels (an even number, 2 … %d)", m.channels, XM_MAX_CHANNELS);
    if (m.speed < 1 || m.speed > 31) return Reason_Fail(error, errorSize, "speed %u (1 … 31)", m.speed);
    if (m.bpm < 32 || m.bpm > 255) return Reason_Fail(error, errorSize, "tempo %u BPM (32 … 255)", m.bpm);
    if (m.orders.empty() || m.orders.size() > XM_MAX_ORDERS)
        return Reason_Fail(error, errorSize, "%zu orders (1 … %d)", m.orders.size(), XM_MAX_ORDERS);
    if (m.restart >= m.orders.size())
        return Reason_Fail(error, errorSize, "restart order %u of %zu orders", m.restart, m.orders.size());
    if (m.patterns.empty() || m.patterns.size() > XM_MAX_PATTERNS)
        return Reason_Fail(error, errorSize, "%zu patterns (1 … %d)", m.patterns.size(), XM_MAX_PATTERNS);
    // Every order must name an existing pattern, and m.patterns is known not to be empty by now.
    for (size_t i = 0; i < m.orders.size(); ++i) {
        if (m.orders[i] >= m.patterns.size())
            return Reason_Fail(error, errorSize, "order %zu plays pattern %u of %zu", i, m.orders[i], m.patterns.size());
    }
    if (m.instruments.size() > XM_MAX_INSTRUMENTS)
        return Reason_Fail(error, errorSize, "%zu instruments (at most %d)", m.instruments.size(), XM_MAX_INSTRUMENTS);
    for (size_t p = 0; p < m.patterns.size(); ++p) {
        const XmPattern& pattern = m.patterns[p];
        if (pattern.rows < 1 || pattern.rows > XM_MAX_ROWS)
            return Reason_Fail(error, errorSize, "pattern %zu has %u rows (1 … %d)", p, pattern.rows, XM_MAX_ROWS);
        // The file stores rows and channels but no cell count, so a surplus or missing cell would
        // shift everything a reader unpacks after it.
        if (pattern.cells.size() != size_t(pattern.rows) * m.channels)
            return Reason_Fail(error, errorSize, "pattern %zu has %zu cells for %u rows of %u channels", p,
                        pattern.cells.size(), pattern.rows, m.channels);
        for (size_t c = 0; c < pattern.cells.size(); ++c) {
            const XmCell& cell = pattern.cells[c];
            // 0 is an empty note and passes. The upper limit also matters to PutPattern, which
            // relies on a note byte staying below 0x80.
            if (cell.note > XM_NOTE_OFF)
                return Reason_Fail(error, errorSize, "pattern %zu row %zu channel %zu: note %u (1 … 97)", p,
                            c / m.channels, c % m.channels, cell.note);
            // Cells number instruments from 1 and use 0 for none, so a value equal to the
            // instrument count is still valid.
            if (cell.instrument > m.instruments.size())
                return Reason_Fail(error, errorSize, "pattern %zu row %zu channel %zu: instrument %u of %zu", p,
                            c / m.channels, c % m.channels, cell.instrument, m.instruments.size());
            if (cell.effect > 35)
                return Reason_Fail(error, errorSize, "pattern %zu row %zu channel %zu: effect type %u (0 … 35)", p,
                            c / m.channels, c % m.channels, cell.effect);
        }
    }
    for (size_t i = 0; i < m.instruments.size(); ++i) {
        const XmInstrument& instrument = m.instruments[i];
        const uint32_t number = uint32_t(i + 1);
        if (instrument.name.size() > XM_ITEM_NAME_LENGTH)
            return Reason_Fail(error, errorSize, "instrument %u: name has %zu characters (at most %d)", number,
                        instrument.name.size(), XM_ITEM_NAME_LENGTH);
        if (instrument.samples.size() > XM_MAX_SAMPLES)
            return Reason_Fail(error, errorSize, "instrument %u: %zu samples (at most %d)", number,
                        instrument.samples.size(), XM_MAX_SAMPLES);
        if (instrument.samples.empty()) continue;  // the short header carries nothing else
        // All 96 notes need a valid sample, including notes that no pattern plays, because the
        // whole map is written.
        for (uint32_t n = 0; n < 96; ++n) {
            if (instrument.sampleForNote[n] >= instrument.samples.size())
                return Reason_Fail(error, errorSize, "instrument %u: note %u maps to sample %u of %zu", number, n + 1,
                            instrument.sampleForNote[n], instrument.samples.size());
        }
        if (!CheckEnvelope(instrument.volumeEnvelope, "volume", number, error, errorSize)) return false;
        if (!CheckEnvelope(instrument.panningEnvelope, "panning", number, error, errorSize)) return false;
        if (instrument.fadeout > 0xFFF)
            return Reason_Fail(error, errorSize, "instrument %u: fadeout %u (at most 4095)", number, instrument.fadeout);
        for (size_t s = 0; s < instrument.samples.size(); ++s) {
            const XmSample& sample = instrument.samples[s];
            const size_t frames = sample.data.size();
            if (sample.name.size() > XM_ITEM_NAME_LENGTH)
                return Reason_Fail(error, errorSize, "instrument %u sample %zu: name has %zu characters (at most %d)",
                            number, s, sample.name.size(), XM_ITEM_NAME_LENGTH);
            if (frames > kMaxSampleFrames)
                return Reason_Fail(error, errorSize, "instrument %u sample %zu: %zu frames is too long", number, s, frames);
            if (sample.volume > 64)
                return Reason_Fail(error, errorSize, "instrument %u sample %zu: volume %u (0 … 64)", number, s,
                            sample.volume);
            if (sample.loop > XM_LOOP_PINGPONG)
                return Reason_Fail(error, errorSize, "instrument %u sample %zu: loop type %u", number, s, sample.loop);
            // loopStart is compared first so that frames - loopStart cannot wrap, and subtracting
            // avoids a sum that could overflow. With 100 frames, start 60 and length 40 pass,
            // while length 41 fails.
            if (sample.loop != XM_LOOP_NONE &&
                (sample.loopLength == 0 || sample.loopStart > frames || sample.loopLength > frames - sample.loopStart))
                return Reason_Fail(error, errorSize, "instrument %u sample %zu: loop %u + %u frames in %zu frames", number,
                            s, sample.loopStart, sample.loopLength, frames);
        }
    }
    return true;
}

// Packs each cell as a flag byte followed by its non-zero fields, in row order. The cells go to a
// buffer of their own first, because the header in front of them holds their packed size.
void PutPattern(std::vector<uint8_t>* out, const XmPattern& pattern) {
    std::vector<uint8_t> packed;
    // Two bytes per cell is only a first guess at the size; the vector grows when the cells are
    // fuller.
    packed.reserve(pattern.cells.size() * 2);
    for (const XmCell& cell : pattern.cells) {
        const uint8_t fields[5] = {cell.note, cell.instrument, cell.volume, cell.effect, cell.param};
        uint8_t flags = 0;
        for (int f = 0; f < 5; ++f) {
            if (fields[f] != 0) flags |= uint8_t(1 << f);
        }
        // Bit 7 tells a reader that this byte is a flag byte and not a note. Note 49 with
        // instrument 1 gives 0x83, 49, 1, and an empty cell is the single byte 0x80. A full cell
        // needs no flags: its first byte is the note, which is at most 97 and so has bit 7 clear.
        if (flags != 0x1F) packed.push_back(uint8_t(0x80 | flags));  // a full cell is cheaper unpacked
        for (int f = 0; f < 5; ++f) {
            if (flags & (1 << f)) packed.push_back(fields[f]);
        }
    }
    Put32(out, kPatternHeaderSize);
    Put8(out, 0);
    Put16(out, pattern.rows);
    Put16(out, uint32_t(packed.size()));  // at most 256 rows × 32 channels × 6 bytes, below 65536
    out->insert(out->end(), packed.begin(), packed.end());
}

// Writes every slot, as tick then value, with zeros after the last used point: the fields that
// follow sit at fixed offsets, and the real count is stored separately.
void PutEnvelopePoints(std::vector<uint8_t>* out, const XmEnvelope& envelope) {
    for (uint32_t i = 0; i < XM_MAX_ENVELOPE_POINTS; ++i) {
        Put16(out, i < envelope.count ? envelope.points[i].tick : 0);
        Put16(out, i < envelope.count ? envelope.points[i].value : 0);
    }
}

// Bit 0 is on, bit 1 sustain and bit 2 loop: an envelope that is on with a sustain point but no
// loop gives 1 | 2 = 3. Testing loopStart is enough, since CheckEnvelope has made sure loopEnd is
// set with it.
uint8_t EnvelopeType(const XmEnvelope& envelope) {
    uint8_t type = envelope.on ? 1 : 0;
    if (envelope.sustain >= 0) type |= 2;
    if (envelope.loopStart >= 0) type |= 4;
    return type;
}

// Writes the instrument header, then the headers of all its samples, then the data of all its
// samples in the same order. A reader finds the data only by adding up the lengths in the headers,
// so the two loops must not be merged.
void PutInstrument(std::vector<uint8_t>* out, const XmInstrument& instrument) {
    const uint32_t count = uint32_t(instrument.samples.size());
    Put32(out, count ? kInstrumentHeaderSize : kEmptyInstrumentHeaderSize);
    PutName(out, instrument.name, XM_ITEM_NAME_LENGTH);
    Put8(out, 0);
    Put16(out, count);
    if (count == 0) return;
    Put32(out, kSampleHeaderSize);
    out->insert(out->end(), instrument.sampleForNote, instrument.sampleForNote + 96);
    PutEnvelopePoints(out, instrument.volumeEnvelope);
    PutEnvelopePoints(out, instrument.panningEnvelope);
    Put8(out, instrument.volumeEnvelope.count);
    Put8(out, instrument.panningEnvelope.count);
    // An unset index of -1 is stored as 0, which looks like point 0; the bits from EnvelopeType
    // tell the two apart.
    for (const XmEnvelope* e : {&instrument.volumeEnvelope, &instrument.panningEnvelope}) {
        Put8(out, uint8_t(e->sustain < 0 ? 0 : e->sustain));
        Put8(out, uint8_t(e->loopStart < 0 ? 0 : e->loopStart));
        Put8(out, uint8_t(e->loopEnd < 0 ? 0 : e->loopEnd));
    }
    Put8(out, EnvelopeType(instrument.volumeEnvelope));
    Put8(out, EnvelopeType(instrument.panningEnvelope));
    Put8(out, instrument.vibratoType);
    Put8(out, instrument.vibratoSweep);
    Put8(out, instrument.vibratoDepth);
    Put8(out, instrument.vibratoRate);
    Put16(out, instrument.fadeout);
    PutZeros(out, 22);
    for (const XmSample& sample : instrument.samples) {
        // The file counts sample lengths and loops in bytes, the module in 16-bit frames, hence
        // the doubling here and below: 1000 frames become 2000. The limit kMaxSampleFrames keeps
        // the result within 32 bits.
        const uint32_t bytes = uint32_t(sample.data.size() * 2);
        const bool looped = sample.loop != XM_LOOP_NONE;
        Put32(out, bytes);
        Put32(out, looped ? sample.loopStart * 2 : 0);
        Put32(out, looped ? sample.loopLength * 2 : 0);
        Put8(out, sample.volume);
        Put8(out, uint8_t(sample.finetune));
        // Bit 4 marks 16-bit data and the low bits hold the loop type. Without it a player would
        // read each frame as two 8-bit ones.
        Put8(out, uint8_t(sample.loop | 0x10));
        Put8(out, sample.panning);
        Put8(out, uint8_t(sample.relativeNote));
        Put8(out, 0);
        PutName(out, sample.name, XM_ITEM_NAME_LENGTH);
    }
    for (const XmSample& sample : instrument.samples) {
        // Starts again at 0 for each sample, since a player decodes every sample from 0. The
        // frames 100, 300, 250 are stored as 100, 200 and 65486, which is -50 in 16 bits.
        int16_t previous = 0;
        for (int16_t value : sample.data) {
            Put16(out, uint16_t(uint16_t(value) - uint16_t(previous)));  // wraps, as the player's sum does
            previous = value;
        }
    }
}
}  // namespace

// Checks none of its arguments; Xm_Write does that. The module starts without orders or patterns,
// and the caller must add both before it can be written.
XmModule Xm_NewModule(const char* name, uint16_t channels, uint16_t speed, uint16_t bpm) {
    XmModule module{};
    module.name = name ? name : "";
    module.channels = channels;
    module.speed = speed;
    module.bpm = bpm;
    module.linearFrequencies = true;
    return module;
}

// Returns the index from 0 that the order list uses. The cells are sized by the channel count at
// this moment, so changing module->channels afterwards makes CheckModule refuse the pattern.
uint16_t Xm_AddPattern(XmModule* module, uint16_t rows) {
    XmPattern pattern{};
    pattern.rows = rows;
    pattern.cells.assign(size_t(rows) * module->channels, XmCell{});
    module->patterns.push_back(pattern);
    return uint16_t(module->patterns.size() - 1);
}

// Cells lie row after row: with 4 channels, row 2 channel 3 is index 2 × 4 + 3 = 11. Null means
// out of range. Adding a pattern may move the patterns, so fetch the pointer again after that.
XmCell* Xm_GetCell(XmModule* module, uint16_t pattern, uint16_t row, uint16_t channel) {
    if (pattern >= module->patterns.size() || channel >= module->channels) return nullptr;
    XmPattern& p = module->patterns[pattern];
    const size_t index = size_t(row) * module->channels + channel;
    // The second test covers a pattern whose cells were resized by hand or made for another
    // channel count.
    if (row >= p.rows || index >= p.cells.size()) return nullptr;
    return &p.cells[index];
}

uint8_t Xm_AddInstrument(XmModule* module, const char* name) {
    XmInstrument instrument{};
    instrument.name = name ? name : "";
    // -1 means no sustain and no loop. A 0 would name point 0, which CheckEnvelope refuses while
    // the envelope has no points.
    instrument.volumeEnvelope.sustain = instrument.volumeEnvelope.loopStart = instrument.volumeEnvelope.loopEnd = -1;
    instrument.panningEnvelope.sustain = instrument.panningEnvelope.loopStart =
        instrument.panningEnvelope.loopEnd = -1;
    module->instruments.push_back(instrument);
    // The size after the push is the number counted from 1 that pattern cells and Xm_GetInstrument
    // use: the first instrument is 1.
    return uint8_t(module->instruments.size());
}

// Number 0, "no instrument" in a cell, gives null, as does a number past the end. The pointer may
// go stale when another instrument is added.
XmInstrument* Xm_GetInstrument(XmModule* module, uint8_t number) {
    if (number < 1 || number > module->instruments.size()) return nullptr;
    return &module->instruments[number - 1];
}

// Starts at full volume and centre panning. The pointer holds only until the next sample is added
// to the same instrument, which may move them all. The note map is left alone, so the caller must
// map notes to any further sample.
XmSample* Xm_AddSample(XmInstrument* instrument, const char* name) {
    XmSample sample{};
    sample.name = name ? name : "";
    sample.volume = 64;
    sample.panning = 128;
    instrument->samples.push_back(sample);
    return &instrument->samples.back();
}

// Both the sample rate and the fundamental must be above zero, or the logarithm has no usable
// result.
void Xm_TuneSample(XmSample* sample, double sampleRate, double fundamentalHz) {
    // At C-4 the sample must run at the rate that turns its fundamental into concert C-4.
    // Players keep only finetune's upper five bits (FastTracker 2 does), so the step is 1/16
    // semitone: within 3.1 cents, the same offset for every sample of one rate and key.
    const double rate = sampleRate * Xm_NoteFrequency(XM_NOTE_C4) / fundamentalHz;
    // 8363 Hz is the rate at which an untuned XM sample plays at C-4, so the logarithm gives the
    // distance from it, 12 × 16 steps to the octave.
    const long steps = std::lround(12.0 * 16.0 * std::log2(rate / 8363.0));  // 1/16 semitones
    // Adding 8, half a semitone, before the floor picks the nearest semitone, for negative steps
    // too. 23 steps give note 1 and finetune (23 - 16) × 8 = 56; 24 steps give note 2 and (24 -
    // 32) × 8 = -64.
    const long note = long(std::floor((steps + 8) / 16.0));                    // finetune within -64 … 56
    sample->relativeNote = int8_t(note);
    sample->finetune = int8_t((steps - note * 16) * 8);
}

// Equal temperament with note 58 as the 440 Hz A: 12 notes up, 70 gives 880 Hz, and 46 gives 220
// Hz.
double Xm_NoteFrequency(int32_t note) { return 440.0 * std::pow(2.0, (note - 58) / 12.0); }

// Clears out before checking, so a refused module leaves it empty and not half written. After the
// check nothing here reports failure, and the fields must go out in exactly this order.
bool Xm_Write(const XmModule& m, std::vector<uint8_t>* out, char* error, uint32_t errorSize) {
    out->clear();
    if (!CheckModule(m, error, errorSize)) return false;
    const char* id = "Extended Module: ";
    // The 17 characters without their terminator. With the 20-byte name, the 0x1A byte, the
    // 20-byte tracker name and the version they make the 60 bytes in front of the header size.
    out->insert(out->end(), id, id + 17);
    PutName(out, m.name, XM_MODULE_NAME_LENGTH);
    Put8(out, 0x1A);
    PutName(out, "vorn xm writer", 20);
    Put16(out, 0x0104);
    Put32(out, kHeaderSize);
    Put16(out, uint32_t(m.orders.size()));
    Put16(out, m.restart);
    Put16(out, m.channels);
    Put16(out, uint32_t(m.patterns.size()));
    Put16(out, uint32_t(m.instruments.size()));
    Put16(out, m.linearFrequencies ? 1 : 0);
    Put16(out, m.speed);
    Put16(out, m.bpm);
    // The table always takes 256 bytes, whatever the song length; the order count written above
    // says how many of them are played.
    for (uint32_t i = 0; i < 256; ++i) Put8(out, i < m.orders.size() ? m.orders[i] : 0);
    // Patterns come before instruments, as the 1.04 layout requires.
    for (const XmPattern& pattern : m.patterns) PutPattern(out, pattern);
    for (const XmInstrument& instrument : m.instruments) PutInstrument(out, instrument);
    return true;
}
