#!/usr/bin/env python3
"""The figures a viewer's eye and ear would check, from one folder capture of the whole demo.

usage: bench/measure_capture.py CAPTURE_DIR BUILD_DIR [--sheets OUT_DIR]

CAPTURE_DIR holds frame_NNNNNN.png and audio.wav (vorn -capture DIR); BUILD_DIR holds the
vorn-gen-music that made the capture's module (its cue table gives the sections); the drums'
rows come from the start-up script's beat_kicks and beat_snares tracks (data/demo.cfg beside
this folder). Prints, per
section: the mean absolute difference between its average image and the next section's (0-255
grey), the spread of the light's centre (standard deviation of the brightness-weighted centre,
pixels), the share of the brightness change that falls on the frames of a kick or snare (the
row's first frame and the two after it), the kicks' rise in the 40-120 Hz band (the loudest 10 ms
of the kick's first 80 ms over the average of the beat it falls in: lowest..median); then the darkest 8 s stretch after the first 8 s
(the median of the frames' mean brightness), loudness (integrated, range, true peak) and the
frames of the climax (the rise) with dark specks in bright areas. With --sheets, writes contact sheets (a
frame every 2 s) and each section's average image as PNGs. Needs ffmpeg.
"""
import array
import math
import os
import re
import subprocess
import sys

RATE = 70
GREY_W, GREY_H = 80, 50          # the grey figures are taken on frames scaled down by area
AVG_W, AVG_H = 160, 100          # the average images to look at
BEAT_FRAMES = 42                 # 0.6 s: two rows of 21 frames
ROW_FRAMES = 21
ROWS = 256                       # rows of each order of the drums' part


def drum_rows(script, name):
    """{song row: True} for every row of orders 0 and 1 on which the drum plays, by its track."""
    keys = []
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
    out = subprocess.run([os.path.join(build, "vorn-gen-music"), os.devnull], capture_output=True, text=True,
                         check=True).stdout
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
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "demo.cfg")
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
