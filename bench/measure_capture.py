#!/usr/bin/env python3
"""The figures a viewer's eye and ear would check, from one folder capture of the whole demo.

usage: bench/measure_capture.py CAPTURE_DIR BUILD_DIR [--sheets OUT_DIR]

CAPTURE_DIR holds frame_NNNNNN.png and audio.wav (vorn -capture DIR); BUILD_DIR holds the
vorn-gen-music that made the capture's module (its cue table gives the sections); the drums'
rows come from the start-up script's beat_kicks and beat_snares tracks (data/demo.cfg and
data/demo.tracks beside this folder). Prints, per
section: the mean absolute difference between its average image and the next section's (0-255
grey), the spread of the light's centre (standard deviation of the brightness-weighted centre,
pixels), the share of the brightness change that falls on the frames of a kick or snare (the
row's first frame and the two after it), the kicks' rise in the 40-120 Hz band (the loudest 10 ms
of the kick's first 80 ms over the average of the beat it falls in: lowest..median); then the darkest 8 s stretch after the first 8 s
(the median of the frames' mean brightness), loudness (integrated, range, true peak) and the
frames of the climax (the rise) with dark specks in bright areas. Then the climax's figures, on the full
frames: per section the mean luma, the picture change (mean absolute difference from the frame before,
0-255), its answer to the drums (the change on the frames of a kick or snare over the change on the
others) and the light's upper reach (the median frame's 90th luma percentile); the 10 s before the title
against the brightest and busiest 10 s before it; the step into the rise and the title's first frame; the
closing roll's steps (rows the page moves from frame to frame). And the mix: per section the share of the
energy in 250-500 Hz and above 2 kHz, and the claps' rise in their own band (1.5-8 kHz, the loudest 10 ms of
the clap's first 30 ms over the 50 ms before it). With --sheets, writes contact sheets (a frame every 2 s)
and each section's average image as PNGs. Needs ffmpeg.
"""
import array
import math
import os
import re
import subprocess
import sys
import tempfile

RATE = 70
GREY_W, GREY_H = 80, 50          # the grey figures are taken on frames scaled down by area
AVG_W, AVG_H = 160, 100          # the average images to look at
BEAT_FRAMES = 42                 # 0.6 s: two rows of 21 frames
ROW_FRAMES = 21
ROWS = 256                       # rows of each order of the drums' part


def drum_rows(scripts, name):
    """{song row: True} for every row of orders 0 and 1 on which the drum plays, by its track."""
    keys = []
    for script in scripts:
        if not os.path.exists(script):
            continue
        with open(script) as f:
            for line in f:
                m = re.match(r"track_key " + name + r" (\d+) (\d+) (\d+) step", line)
                if m:
                    keys.append((int(m.group(1)) * ROWS + int(m.group(2)), int(m.group(3))))
    keys.sort()
    rows = set()
    for row in range(2 * ROWS):
        mask = 0
        for at, value in keys:
            if at <= row:
                mask = value
        if (mask >> (row & 7)) & 1:
            rows.add(row)
    return rows


def cues(build):
    with tempfile.TemporaryDirectory() as scratch:  # the module is written to a plain file and dropped
        out = subprocess.run([os.path.join(build, "vorn-gen-music"), os.path.join(scratch, "drones.xm")],
                             capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r"\s*(\w+)\s+order\s+(\d+)\s+row\s+(\d+)\s+at\s+([\d.]+) s", line)
        if m:
            found.append((m.group(1), float(m.group(4))))
    return found


def frames_of(capture, width, height, pix_fmt, extra=""):
    """Yields each frame as bytes, scaled by area, through one ffmpeg run."""
    size = width * height * (3 if pix_fmt == "rgb24" else 1)
    chain = f"scale={width}:{height}:flags=area,format={pix_fmt}" + extra
    proc = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-framerate", str(RATE), "-i",
                             os.path.join(capture, "frame_%06d.png"), "-vf", chain, "-f", "rawvideo", "-"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        while True:
            data = proc.stdout.read(size)
            if len(data) < size:
                break
            yield data
    finally:  # a reader that stops early ends the run quietly
        proc.kill()
        proc.wait()


def first_drawn_frame(capture):
    """The first frame the effect draws (the music starts with it): the loading display before it
    shows two colours only."""
    for i, g in enumerate(frames_of(capture, 320, 200, "gray")):
        if len(set(g)) > 2:
            return i
    return 0


def band_levels(capture, low, high):
    """RMS level (dB) of the band in 10 ms windows."""
    af = (f"highpass=f={low}:poles=2,highpass=f={low}:poles=2,lowpass=f={high}:poles=2,lowpass=f={high}:poles=2,"
          "asetnsamples=n=441:p=0,astats=metadata=1:reset=1,"
          "ametadata=print:key=lavfi.astats.Overall.RMS_level:file=-")
    out = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", os.path.join(capture, "audio.wav"), "-af", af,
                          "-f", "null", "-"], capture_output=True, text=True, check=True).stdout
    levels = []
    for line in out.splitlines():
        if line.startswith("lavfi.astats.Overall.RMS_level="):
            v = line.split("=", 1)[1]
            levels.append(-120.0 if v in ("-inf", "inf", "nan") else float(v))
    return levels


def loudness(capture, start_s, end_s):
    wav = os.path.join(capture, "audio.wav")
    out = subprocess.run(["ffmpeg", "-nostats", "-ss", f"{start_s}", "-to", f"{end_s}", "-i", wav, "-af",
                          "ebur128=peak=true", "-f", "null", "-"], capture_output=True, text=True).stderr
    summary = out[out.rfind("Summary:"):]
    get = lambda key: float(re.search(key + r":\s+(-?[\d.]+)", summary).group(1))
    return get("I"), get("LRA"), get("Peak")


def speck_frames(capture, first, last):
    """Frames (first … last) with dark specks: grey pixels 150 or more below the mean of their four
    neighbours (a black dot in a bright area; a dark line or crevice has dark neighbours along it)."""
    chain = ("format=gray,split[a][b];[a]convolution=0m='0 1 0 1 0 1 0 1 0':0rdiv=0.25[n];"
             "[n][b]blend=all_mode=subtract,lutyuv=y='if(gte(val,150),255,0)'")
    proc = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-framerate", str(RATE), "-start_number", str(first),
                             "-i", os.path.join(capture, "frame_%06d.png"), "-frames:v", str(last - first + 1),
                             "-filter_complex", chain, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                            stdout=subprocess.PIPE)
    counts = []
    while True:
        data = proc.stdout.read(64000)
        if len(data) < 64000:
            break
        counts.append(data.count(b"\xff"))
    proc.wait()
    return counts


def frame_stats(capture):
    """Per frame: mean luma, its 90th percentile, and the mean absolute difference from the frame
    before (0 for the first), from one ffmpeg run over the full frames."""
    graph = ("[0]format=gray,split[a][b];[a]signalstats,metadata=print:file='{a}'[x];"
             "[b]tblend=all_mode=difference,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file='{b}'[y]")
    base = os.path.join(capture, ".stats")
    la, lb = base + "_luma.txt", base + "_change.txt"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-framerate", str(RATE), "-i",
                    os.path.join(capture, "frame_%06d.png"), "-filter_complex", graph.format(a=la, b=lb),
                    "-map", "[x]", "-f", "null", "-", "-map", "[y]", "-f", "null", "-"], check=True)

    def read(path, key):
        values = []
        with open(path) as f:
            for line in f:
                if line.startswith("lavfi.signalstats." + key + "="):
                    values.append(float(line.split("=", 1)[1]))
        return values
    luma, high, change = read(la, "YAVG"), read(la, "YHIGH"), [0.0] + read(lb, "YAVG")
    os.remove(la)
    os.remove(lb)
    return luma, high, change


def band_energy(capture, low, high):
    """Energy of each 10 ms window in a band (low or high None: no edge there)."""
    chain = []
    if low:
        chain += [f"highpass=f={low}:poles=2"] * 2
    if high:
        chain += [f"lowpass=f={high}:poles=2"] * 2
    af = ",".join(chain + ["asetnsamples=n=441:p=0,astats=metadata=1:reset=1",
                           "ametadata=print:key=lavfi.astats.Overall.RMS_level:file=-"])
    out = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", os.path.join(capture, "audio.wav"), "-af", af,
                          "-f", "null", "-"], capture_output=True, text=True, check=True).stdout
    energy = []
    for line in out.splitlines():
        if line.startswith("lavfi.astats.Overall.RMS_level="):
            v = line.split("=", 1)[1]
            energy.append(0.0 if v in ("-inf", "inf", "nan") else 10 ** (float(v) / 10))
    return energy


def roll_steps(capture, first, last):
    """Rows the page moves between consecutive frames (first … last): the shift of the middle band of
    rows that matches the frame before best."""
    steps = []
    prev = None
    for i, g in enumerate(frames_of_range(capture, first, last)):
        if prev is not None:
            best, best_err = 0, None
            for shift in range(0, 5):
                err = 0
                for y in range(60, 140, 4):
                    a = g[y * 320:(y + 1) * 320:2]
                    b = prev[(y + shift) * 320:(y + shift + 1) * 320:2]
                    err += sum(abs(p - q) for p, q in zip(a, b))
                if best_err is None or err < best_err:
                    best, best_err = shift, err
            steps.append(best)
        prev = g
    return steps


def frames_of_range(capture, first, last):
    size = 320 * 200
    proc = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-framerate", str(RATE), "-start_number", str(first),
                             "-i", os.path.join(capture, "frame_%06d.png"), "-frames:v", str(last - first + 1),
                             "-vf", "format=gray", "-f", "rawvideo", "-"], stdout=subprocess.PIPE)
    try:
        while True:
            data = proc.stdout.read(size)
            if len(data) < size:
                break
            yield data
    finally:
        proc.kill()
        proc.wait()


def climax(capture, start, sections, kicks, snares):
    luma, high, change = frame_stats(capture)
    drum_frames = set()
    for r in kicks | snares:
        drum_frames.update(start + r * ROW_FRAMES + k for k in range(3))
    print(f"{'section':8} {'luma':>5} {'change':>6} {'drums x':>7} {'p90 luma':>8}")
    for k in range(len(sections) - 1):
        name, a = sections[k]
        b = sections[k + 1][1]
        seg = range(a + 1, b)
        on = [change[i] for i in seg if i in drum_frames]
        off = [change[i] for i in seg if i not in drum_frames]
        answer = f"{(sum(on) / len(on)) / max(1e-9, sum(off) / len(off)):.1f}" if on and off else ""
        p90 = sorted(high[a:b])[(b - a) // 2]
        print(f"{name:8} {sum(luma[a:b]) / (b - a):5.1f} {sum(change[a + 1:b]) / (b - a - 1):6.1f} {answer:>7} {p90:8.0f}")
    title = dict(sections)["title"]
    rise = dict(sections)["rise"]
    window = 10 * RATE
    mean = lambda v, a: sum(v[a:a + window]) / window
    last_luma, last_change = mean(luma, title - window), mean(change, title - window)
    best_luma = max((mean(luma, a), a) for a in range(start, title - window - RATE + 1, RATE // 2))
    best_change = max((mean(change, a), a) for a in range(start + 1, title - window - RATE + 1, RATE // 2))
    print(f"last 10 s before the title: luma {last_luma:.1f}, change {last_change:.1f}; before it at most luma "
          f"{best_luma[0]:.1f} (from {(best_luma[1] - start) / RATE:.1f} s), change {best_change[0]:.1f} "
          f"(from {(best_change[1] - start) / RATE:.1f} s)")
    ends_before = range(start + 1, rise - window + 1, RATE // 2)
    if ends_before:
        pre_luma = max((mean(luma, a), a) for a in ends_before)
        pre_change = max((mean(change, a), a) for a in ends_before)
        print(f"before the rise at most luma {pre_luma[0]:.1f} (from {(pre_luma[1] - start) / RATE:.1f} s), "
              f"change {pre_change[0]:.1f} (from {(pre_change[1] - start) / RATE:.1f} s)")
    before = sum(luma[rise - 35:rise]) / 35
    after = sum(luma[rise:rise + 35]) / 35
    print(f"into the rise: luma {before:.1f} in the half second before, {after:.1f} in the half second after, "
          f"{luma[rise]:.1f} on its first frame; the title's first frame {luma[title]:.1f}, the one before {luma[title - 1]:.1f}")
    closing = dict(sections)["closing"]
    end = sections[-1][1]
    steps = roll_steps(capture, closing + 2 * RATE, min(end - 2 * RATE, closing + 6 * RATE))
    counts = {n: steps.count(n) for n in sorted(set(steps))}
    print(f"roll: rows moved per frame over 4 s: {counts} ({sum(steps) / max(1, len(steps)) * RATE:.1f} px/s)")


def mix(capture, start, sections, snares):
    total = band_energy(capture, None, None)
    low_mid = band_energy(capture, 250, 500)
    air = band_energy(capture, 2000, None)
    clap_band = band_energy(capture, 1500, 8000)
    print(f"{'section':8} {'250-500':>7} {'dBFS':>6} {'>2 kHz':>6} {'clap rise dB':>13}")
    for k in range(len(sections) - 1):
        name, a = sections[k]
        b = sections[k + 1][1]
        w0, w1 = int((a - start) / RATE * 100), int((b - start) / RATE * 100)
        s0 = start / RATE * 100
        w0, w1 = int(w0 + s0), int(w1 + s0)
        t = sum(total[w0:w1]) or 1e-12
        rises = []
        for r in sorted(snares):
            at = int((start / RATE + r * ROW_FRAMES / RATE) * 100)
            if not (w0 <= at < w1) or at < 5:
                continue
            before = sum(clap_band[at - 5:at]) / 5
            peak = max(clap_band[at:at + 3])
            rises.append(10 * math.log10(max(peak, 1e-12) / max(before, 1e-12)))
        rises.sort()
        rise = f"{rises[0]:.1f}..{rises[len(rises) // 2]:.1f}" if rises else ""
        level = 10 * math.log10(max(sum(low_mid[w0:w1]) / max(1, w1 - w0), 1e-12))
        print(f"{name:8} {100 * sum(low_mid[w0:w1]) / t:6.1f}% {level:6.1f} {100 * sum(air[w0:w1]) / t:5.1f}% {rise:>13}")


def write_png(path, width, height, rgb):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                    f"{width}x{height}", "-i", "-", path], input=bytes(rgb), check=True)


def main(argv):
    if len(argv) < 3 or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(argv) > 1 and argv[1] in ("-h", "--help") else 2
    capture, build = argv[1], argv[2]
    sheets = argv[argv.index("--sheets") + 1] if "--sheets" in argv else None
    table = cues(build)
    start = first_drawn_frame(capture)
    count = len([n for n in os.listdir(capture) if n.startswith("frame_")])
    sections = [(name, start + round(t * RATE)) for name, t in table if name not in ("fade", "end")]
    sections.append(("end", start + round(dict(table)["end"] * RATE)))
    sections[-1] = ("end", min(sections[-1][1], count))

    # Per frame: mean brightness and the light's centre, on the small grey frames.
    means, cx, cy = [], [], []
    sums = {}
    for i, g in enumerate(frames_of(capture, GREY_W, GREY_H, "gray")):
        total = sum(g)
        means.append(total / len(g))
        if total:
            sx = sum(x * sum(g[x::GREY_W]) for x in range(GREY_W))
            sy = sum(y * sum(g[y * GREY_W:(y + 1) * GREY_W]) for y in range(GREY_H))
            cx.append((sx / total + 0.5) * 320 / GREY_W)
            cy.append((sy / total + 0.5) * 200 / GREY_H)
        else:
            cx.append(160.0)
            cy.append(100.0)
        for k in range(len(sections) - 1):
            if sections[k][1] <= i < sections[k + 1][1]:
                acc = sums.setdefault(k, [array.array("d", bytes(8 * len(g))), 0])
                a = acc[0]
                for p, v in enumerate(g):
                    a[p] += v
                acc[1] += 1
    averages = {k: [v / n for v in a] for k, (a, n) in sums.items()}

    levels = band_levels(capture, 40, 120)
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
    script = [os.path.join(data, "demo.cfg"), os.path.join(data, "demo.tracks")]
    kicks, snares = drum_rows(script, "beat_kicks"), drum_rows(script, "beat_snares")
    print(f"capture: {count} frames, music from frame {start}")
    print(f"{'section':8} {'frames':>11} {'bright':>6} {'diff>next':>9} {'centre sd':>10} {'on beat':>7} {'kick rise dB':>13}")
    for k in range(len(sections) - 1):
        name, a = sections[k]
        b = sections[k + 1][1]
        seg = means[a:b]
        bright = sum(seg) / max(1, len(seg))
        diff = ""
        if k + 1 in averages and k in averages:
            diff = f"{sum(abs(p - q) for p, q in zip(averages[k], averages[k + 1])) / len(averages[k]):.1f}"
        sdx = statistics_sd(cx[a:b])
        sdy = statistics_sd(cy[a:b])
        beat = rise = ""
        rows = [r for r in range(2 * ROWS) if a <= start + r * ROW_FRAMES < b]
        hits = [r for r in rows if r in kicks or r in snares]
        if hits:
            on_frames = set()
            for r in hits:
                on_frames.update(start + r * ROW_FRAMES + k for k in range(3))
            changes = [abs(means[i] - means[i - 1]) for i in range(a + 1, b)]
            on = [abs(means[i] - means[i - 1]) for i in range(a + 1, b) if i in on_frames]
            beat = f"{100 * sum(on) / max(1e-9, sum(changes)):.0f} %"
        rises = []
        for r in rows:
            if r not in kicks:
                continue
            t0 = start / RATE + r * ROW_FRAMES / RATE
            beat0 = start / RATE + (r // 2) * BEAT_FRAMES / RATE
            window = levels[int(beat0 * 100):int(beat0 * 100) + 60]
            if len(window) < 60:
                break
            avg = 10 * math.log10(sum(10 ** (v / 10) for v in window) / len(window))
            rises.append(max(levels[int(t0 * 100):int(t0 * 100) + 8]) - avg)
        rises.sort()
        if rises:
            rise = f"{rises[0]:.1f}..{rises[len(rises) // 2]:.1f}"
        print(f"{name:8} {a:>5}-{b:<5} {bright:6.1f} {diff:>9} {sdx:5.1f},{sdy:4.1f} {beat:>7} {rise:>13}")

    # The darkest 8 s after the first 8 s: the median of the frames' mean brightness.
    end = sections[-1][1]
    worst, worst_at = 1e9, 0
    for a in range(start + 8 * RATE, end - 8 * RATE + 1, 7):
        window = sorted(means[a:a + 8 * RATE])
        median = window[len(window) // 2]
        if median < worst:
            worst, worst_at = median, a
    print(f"darkest 8 s: median brightness {worst:.1f} from {(worst_at - start) / RATE:.1f} s")

    demo_end = (end - start) / RATE
    integrated, lra, peak = loudness(capture, start / RATE, start / RATE + demo_end)
    print(f"loudness: {integrated:.1f} LUFS integrated, range {lra:.1f} LU, true peak {peak:.1f} dBFS")

    rise_at = dict(sections)["rise"]
    title_at = dict(sections)["title"]
    specks = speck_frames(capture, rise_at, title_at - 1)
    with_specks = sum(1 for c in specks if c)
    print(f"specks: {with_specks} of {len(specks)} climax frames have any ({sum(specks)} pixels in all)")

    climax(capture, start, sections, kicks, snares)
    mix(capture, start, sections, snares)

    if sheets:
        os.makedirs(sheets, exist_ok=True)
        per_sheet = 30
        for n, first in enumerate(range(0, count, 2 * RATE * per_sheet)):
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-framerate", str(RATE), "-start_number", str(first),
                            "-i", os.path.join(capture, "frame_%06d.png"), "-frames:v", str(2 * RATE * per_sheet),
                            "-vf", f"select='not(mod(n\\,{2 * RATE}))',scale=160:100,tile=6x5",
                            "-frames:v", "1", os.path.join(sheets, f"sheet_{n}.png")], check=True)
        # Section averages in colour, from every 7th frame.
        colour = {}
        for i, f in enumerate(frames_of(capture, AVG_W, AVG_H, "rgb24")):
            if i % 7:
                continue
            for k in range(len(sections) - 1):
                if sections[k][1] <= i < sections[k + 1][1]:
                    acc = colour.setdefault(k, [array.array("d", bytes(8 * len(f))), 0])
                    a = acc[0]
                    for p, v in enumerate(f):
                        a[p] += v
                    acc[1] += 1
        for k, (a, n) in colour.items():
            write_png(os.path.join(sheets, f"average_{k}_{sections[k][0]}.png"), AVG_W, AVG_H,
                      bytearray(min(255, int(v / n + 0.5)) for v in a))
        print(f"sheets and averages in {sheets}")
    return 0


def statistics_sd(values):
    if not values:
        return 0.0
    m = sum(values) / len(values)
    return math.sqrt(sum((v - m) ** 2 for v in values) / len(values))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
