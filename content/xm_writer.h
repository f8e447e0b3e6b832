// The XM writer: builds a tracker module in memory and writes it in the FastTracker 2 (v1.04)
// layout, for the music generator and for test fixtures.
//
// Fill an XmModule (Xm_NewModule, then patterns, orders and instruments), then Xm_Write checks
// every field against what the layout can hold and serialises it: packed pattern data,
// delta-encoded 16-bit samples. Nothing is clamped or guessed: a value the layout cannot hold
// is a failure with a reason. Offline use only (it allocates freely).
//
// Pitch: a sample plays at 8363 Hz at C-4 with relative note 0 and finetune 0; Xm_TuneSample
// sets the two so that a sample recorded at some rate with a known fundamental plays that
// fundamental at the note's concert pitch (C-4 = 261.63 Hz, so A-4 = 440 Hz), to within the
// 1/16 semitone that players resolve.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum {
    XM_MAX_CHANNELS = 32,
    XM_MAX_ROWS = 256,
    XM_MAX_ORDERS = 256,
    XM_MAX_PATTERNS = 256,
    XM_MAX_INSTRUMENTS = 128,
    XM_MAX_SAMPLES = 16,          // per instrument
    XM_MAX_ENVELOPE_POINTS = 12,
    XM_MODULE_NAME_LENGTH = 20,
    XM_ITEM_NAME_LENGTH = 22,     // instrument and sample names
    XM_NOTE_C4 = 49,              // notes 1 (C-0) … 96 (B-7)
    XM_NOTE_OFF = 97,
    XM_VOLUME_SET = 0x10,         // volume column: XM_VOLUME_SET + 0 … 64 sets the volume
};

enum XmLoop : uint8_t { XM_LOOP_NONE = 0, XM_LOOP_FORWARD = 1, XM_LOOP_PINGPONG = 2 };

// One cell; 0 in a field means "nothing there" (instrument numbers start at 1).
struct XmCell {
    uint8_t note;          // 1 … 96, XM_NOTE_OFF
    uint8_t instrument;    // 1 … instrument count
    uint8_t volume;        // volume column byte (XM_VOLUME_SET + v, or another volume command)
    uint8_t effect;        // effect type (0x0F = Fxx speed/tempo, 0x08 = panning, 0x0E = extended, …)
    uint8_t param;
};

struct XmPattern {
    uint16_t rows;                 // 1 … 256
    std::vector<XmCell> cells;     // rows × channels, row by row
};

struct XmEnvelopePoint {
    uint16_t tick;                 // strictly increasing from point to point
    uint16_t value;                // 0 … 64
};

struct XmEnvelope {
    bool on;
    uint8_t count;                 // points used, 0 … 12 (at least 1 when on)
    XmEnvelopePoint points[XM_MAX_ENVELOPE_POINTS];
    int8_t sustain;                // point index held while the key is down; -1 none
    int8_t loopStart;              // loop between two point indices; -1 none
    int8_t loopEnd;
};

struct XmSample {
    std::string name;              // up to 22 characters
    std::vector<int16_t> data;     // mono frames
    XmLoop loop;
    uint32_t loopStart;            // in frames
    uint32_t loopLength;           // in frames; > 0 when looped
    uint8_t volume;                // 0 … 64
    int8_t finetune;               // 1/128 semitone; players use multiples of 8 only
    uint8_t panning;               // 0 (left) … 255 (right)
    int8_t relativeNote;           // semitones from C-4
};

struct XmInstrument {
    std::string name;              // up to 22 characters
    std::vector<XmSample> samples; // 0 … 16
    uint8_t sampleForNote[96];     // per note, an index into samples
    XmEnvelope volumeEnvelope;
    XmEnvelope panningEnvelope;
    uint16_t fadeout;              // volume lost per tick after key-off, of 32768 (0 = none)
    uint8_t vibratoType, vibratoSweep, vibratoDepth, vibratoRate;
};

struct XmModule {
    std::string name;              // up to 20 characters
    uint16_t channels;             // even, 2 … 32
    uint16_t speed;                // ticks per row, 1 … 31
    uint16_t bpm;                  // 32 … 255; a tick lasts 2.5 / bpm seconds
    uint16_t restart;              // order the song would loop back to
    bool linearFrequencies;
    std::vector<uint8_t> orders;   // pattern numbers, 1 … 256 entries
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;
};

XmModule Xm_NewModule(const char* name, uint16_t channels, uint16_t speed, uint16_t bpm);  // linear table, nothing else
uint16_t Xm_AddPattern(XmModule* module, uint16_t rows);     // all cells empty; returns its index
XmCell* Xm_GetCell(XmModule* module, uint16_t pattern, uint16_t row, uint16_t channel);  // null when out of range
uint8_t Xm_AddInstrument(XmModule* module, const char* name);  // no samples, envelopes off; returns its number (1-based)
XmInstrument* Xm_GetInstrument(XmModule* module, uint8_t number);  // by 1-based number; null when out of range
XmSample* Xm_AddSample(XmInstrument* instrument, const char* name);  // volume 64, centre, no loop; every note maps to the first sample
void Xm_TuneSample(XmSample* sample, double sampleRate, double fundamentalHz);  // relative note and finetune for concert pitch
double Xm_NoteFrequency(int32_t note);                       // concert pitch of a note number (49 = C-4 = 261.63 Hz)
bool Xm_Write(const XmModule& module, std::vector<uint8_t>* out, char* error, uint32_t errorSize);  // false plus a reason; out cleared
