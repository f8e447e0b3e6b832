// The web page's output of the audio layer: Web Audio at the layer's rate (the browser
// resamples to the device), fed from the page's one thread. Where the browser has an
// AudioWorklet (a secure page: https, localhost, a file), a small processor of our own plays
// blocks posted to it, and the page mixes ahead whenever the processor reports what it played
// and before every position read (the layer's poll); elsewhere a ScriptProcessorNode asks for
// each block itself.
//
// The position heard counts what the browser says of its output: the blocks still queued
// before a new one, and the time from the context's rendering to the sound leaving the device
// (getOutputTimestamp, else outputLatency + baseLatency), as the PulseAudio output counts a
// server's latency.
//
// The context is made at open and starts suspended where the browser wants a click first; the
// page resumes it (Module.vornAudio.context) at the viewer's start.
#include <emscripten.h>

#include <cstdio>

#include "base/steady_clock.h"
#include "music/audio.h"
#include "music/audio_backend.h"

namespace {
const uint32_t kBlockFrames = 1024;  // one pull: 23 ms
const uint32_t kAheadFrames = 4096;  // what the processor is kept holding: 93 ms against the page's stalls
int16_t s_block[kBlockFrames * 2];
bool s_open;

// 1: open (a worklet or a script processor), 0: no Web Audio.
EM_JS(int, WebAudioOpen, (int rate, int blockFrames, int aheadFrames), {
    var Context = typeof window !== "undefined" && (window.AudioContext || window.webkitAudioContext);
    if (!Context) return 0;
    var context;
    try {
        context = new Context({ sampleRate: rate, latencyHint: "interactive" });
    } catch (e) {
        return 0;
    }
    if (context.sampleRate !== rate) {
        context.close();
        return 0;
    }
    var audio = { context: context, running: true, pushed: 0, played: 0, playedAt: 0, node: null, kind: "" };
    Module["vornAudio"] = audio;
    // Frames the context has rendered that the device has not yet played.
    audio.latencyFrames = function() {
        if (context.getOutputTimestamp) {
            var t = context.getOutputTimestamp();
            if (t.contextTime > 0 && t.performanceTime > 0) {
                var heard = t.contextTime + (performance.now() - t.performanceTime) / 1000;
                var ahead = context.currentTime - heard;
                if (ahead >= 0 && ahead < 1) return ahead * rate;
            }
        }
        return ((context.outputLatency || 0) + (context.baseLatency || 0)) * rate;
    };
    var pull = function(queued) {
        var at = Module["_vorn_AudioPull"](blockFrames, Math.max(0, Math.round(queued)));
        var out = new Float32Array(blockFrames * 2);
        if (at) {
            var samples = HEAP16.subarray(at >> 1, (at >> 1) + blockFrames * 2);
            for (var i = 0; i < out.length; ++i) out[i] = samples[i] / 32768;
        }
        return out;
    };
    audio.topUp = function() {
        if (!audio.running || !audio.node || audio.kind !== "worklet" || context.state !== "running") return;
        for (;;) {
            var rendered = audio.played + Math.max(0, context.currentTime - audio.playedAt) * rate;
            var held = Math.max(0, audio.pushed - Math.min(audio.pushed, rendered));
            if (held >= aheadFrames) return;
            var block = pull(held + audio.latencyFrames());
            audio.node.port.postMessage(block, [block.buffer]);
            audio.pushed += blockFrames;
        }
    };
    var scriptProcessor = function() {
        audio.kind = "script";
        var node = context.createScriptProcessor(blockFrames, 0, 2);
        node.onaudioprocess = function(e) {
            var left = e.outputBuffer.getChannelData(0), right = e.outputBuffer.getChannelData(1);
            if (!audio.running) { left.fill(0); right.fill(0); return; }
            var heard = context.currentTime - audio.latencyFrames() / rate;
            var block = pull((e.playbackTime - heard) * rate);
            for (var i = 0; i < blockFrames; ++i) { left[i] = block[2 * i]; right[i] = block[2 * i + 1]; }
        };
        node.connect(context.destination);
        audio.node = node;
    };
    if (!context.audioWorklet || typeof AudioWorkletNode === "undefined") {
        scriptProcessor();
        return 1;
    }
    // The processor: plays the posted blocks (interleaved stereo) in order, silence when none is
    // there, and says every 16 quanta (46 ms) how many frames it has played by when.
    var source = "class VornOutput extends AudioWorkletProcessor {" +
        " constructor() { super(); this.queue = []; this.offset = 0; this.played = 0; this.quanta = 0;" +
        "  this.port.onmessage = (e) => { this.queue.push(e.data); }; }" +
        " process(inputs, outputs) {" +
        "  const left = outputs[0][0], right = outputs[0][1], n = left.length; let i = 0;" +
        "  while (i < n && this.queue.length) {" +
        "   const b = this.queue[0], take = Math.min(n - i, b.length / 2 - this.offset);" +
        "   for (let k = 0; k < take; ++k) { left[i + k] = b[2 * (this.offset + k)]; right[i + k] = b[2 * (this.offset + k) + 1]; }" +
        "   i += take; this.offset += take; this.played += take;" +
        "   if (2 * this.offset >= b.length) { this.queue.shift(); this.offset = 0; } }" +
        "  for (; i < n; ++i) { left[i] = 0; right[i] = 0; }" +
        "  if (++this.quanta % 16 === 0) this.port.postMessage({ played: this.played, time: currentTime });" +
        "  return true; } }" +
        "registerProcessor('vorn-output', VornOutput);";
    audio.kind = "worklet";
    var start = function() {
        if (!audio.running) return;
        var node = new AudioWorkletNode(context, "vorn-output", { numberOfInputs: 0, outputChannelCount: [2] });
        node.port.onmessage = function(e) {
            audio.played = e.data.played;
            audio.playedAt = e.data.time;
            audio.topUp();
        };
        node.connect(context.destination);
        audio.node = node;
        audio.topUp();
    };
    // A page from the disk has an opaque origin, whose blob: addresses a worklet cannot load; a
    // data: address it can.
    var blob = URL.createObjectURL(new Blob([source], { type: "application/javascript" }));
    context.audioWorklet.addModule(blob).catch(function() {
        return context.audioWorklet.addModule("data:application/javascript," + encodeURIComponent(source));
    }).then(start).catch(function() {
        if (audio.running && !audio.node) scriptProcessor();
    });
    return 1;
});

EM_JS(void, WebAudioPoll, (), {
    var audio = Module["vornAudio"];
    if (audio && audio.topUp) audio.topUp();
});

EM_JS(void, WebAudioClose, (), {
    var audio = Module["vornAudio"];
    if (!audio) return;
    audio.running = false;
    if (audio.node) audio.node.disconnect();
    audio.context.close();
});

bool WebOpen(uint32_t frequency, uint32_t* bufferFrames, char* error, uint32_t errorSize) {
    if (!WebAudioOpen(int(frequency), int(kBlockFrames), int(kAheadFrames))) {
        std::snprintf(error, errorSize, "this browser has no Web Audio at %u Hz", unsigned(frequency));
        return false;
    }
    s_open = true;
    *bufferFrames = kBlockFrames;
    return true;
}

void WebClose() {
    if (!s_open) return;
    s_open = false;
    WebAudioClose();
}

void WebPoll() {
    if (s_open) WebAudioPoll();
}

const AudioBackend kWebBackend = {"Web Audio", false, WebOpen, WebClose, SteadyClock_Ns, WebPoll};
}  // namespace

// The page pulls a block (interleaved stereo, frames ≤ 1024) with what it still plays ahead of
// it; null once the output is closed.
extern "C" EMSCRIPTEN_KEEPALIVE int16_t* vorn_AudioPull(uint32_t frames, uint32_t queuedFrames) {
    if (!s_open || frames > kBlockFrames) return nullptr;
    Audio_DeviceMixQueued(s_block, frames, queuedFrames);
    return s_block;
}

const AudioBackend* AudioWeb_GetBackend() { return &kWebBackend; }
