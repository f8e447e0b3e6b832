#!/usr/bin/env python3
"""The frame at a music position, reached four ways, against the whole demo's capture.

    bench/position_frames.py BUILD [ORDER:ROW ... | none]

Captures the whole demo once (folder, no loading display), then for each position: a capture
that jumps there with demo_seek, one that starts there with -from, and the third pass of a
demo_loop of four rows from there; and one whole capture with -data while its pictures and
tracks (demo.tracks) are saved again and again (each reload must change nothing). Prints, per position and
way, how many frames were compared and how many differ from the whole capture's frames at the
same ticks. Exit status 1 when any differs.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

DEFAULT = ["0:10", "0:64", "0:100", "0:220", "1:3", "1:64", "1:100", "1:192", "1:200", "1:250", "2:1", "2:3", "2:8", "3:20"]
FRAMES = 140


def digest(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).digest()


def frames_of(folder):
    names = sorted(n for n in os.listdir(folder) if n.startswith("frame_") and n.endswith(".png"))
    return [digest(os.path.join(folder, n)) for n in names]


def run(vorn, args, cwd):
    result = subprocess.run([vorn] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit("vorn %s failed:\n%s" % (" ".join(args), result.stdout[-2000:]))
    return result.stdout


def row_ticks(build):
    """Tick of each row's start, from the module the build packed (libopenmpt through ctypes)."""
    import ctypes
    lib = ctypes.CDLL("libopenmpt.so.0")
    lib.openmpt_module_create_from_memory2.restype = ctypes.c_void_p
    lib.openmpt_module_create_from_memory2.argtypes = [ctypes.c_char_p, ctypes.c_size_t] + [ctypes.c_void_p] * 7
    lib.openmpt_module_set_position_order_row.restype = ctypes.c_double
    lib.openmpt_module_set_position_order_row.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32]
    data = open(os.path.join(build, "data", "drones.xm"), "rb").read()
    module = lib.openmpt_module_create_from_memory2(data, len(data), None, None, None, None, None, None, None)

    def tick(order, row):
        return round(lib.openmpt_module_set_position_order_row(module, order, row) * 70)
    return tick


def compare(whole, frames, first):
    same = sum(1 for j, f in enumerate(frames) if first + j < len(whole) and whole[first + j] == f)
    return len(frames), len(frames) - same


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) >= 2 else 1
    build = os.path.abspath(sys.argv[1])
    vorn = os.path.join(build, "vorn")
    positions = [tuple(int(x) for x in p.split(":")) for p in (sys.argv[2:] or DEFAULT) if p != "none"]
    tick = row_ticks(build)
    work = tempfile.mkdtemp(prefix="vorn-positions-")
    bad = 0
    try:
        run(vorn, ["-capture", os.path.join(work, "whole"), "-noloading"], build)
        whole = frames_of(os.path.join(work, "whole"))
        print("whole demo: %d frames" % len(whole))
        for order, row in positions:
            at = tick(order, row)
            end = (order, row + 4)
            length = tick(*end) - at
            results = []
            seek = os.path.join(work, "seek_%d_%d" % (order, row))
            run(vorn, ["-capture", seek, "-noloading", "-frames", str(FRAMES), "-demo_seek", str(order), str(row)], build)
            results.append(("seek", compare(whole, frames_of(seek), at)))
            section = os.path.join(work, "from_%d_%d" % (order, row))
            run(vorn, ["-capture", section, "-from", str(order), str(row), "-frames", str(FRAMES)], build)
            results.append(("-from", compare(whole, frames_of(section), at)))
            loop = os.path.join(work, "loop_%d_%d" % (order, row))
            run(vorn, ["-capture", loop, "-noloading", "-frames", str(3 * length), "-demo_seek", str(order), str(row),
                       "-demo_loop", str(order), str(row), str(end[0]), str(end[1])], build)
            results.append(("loop pass 3", compare(whole, frames_of(loop)[2 * length:3 * length], at)))
            text = ", ".join("%s %d/%d differ" % (way, diff, n) for way, (n, diff) in results)
            print("%d:%-3d tick %5d  %s" % (order, row, at, text))
            bad += sum(diff for _, (_, diff) in results) + sum(1 for _, (n, _) in results if n == 0)

        # Reloads: the pictures and the script saved again while a whole capture runs.
        data = os.path.join(work, "data")
        os.mkdir(data)
        run(os.path.join(build, "vorn-pack"), ["extract", os.path.join(build, "ek-vorn.dat"), "-C", data], build)
        for name in os.listdir(data):
            if not (name.endswith(".dil") or name == "demo.tracks"):
                os.remove(os.path.join(data, name))
        stop = threading.Event()
        saves = [0]

        def resave():
            names = sorted(os.listdir(data))
            while not stop.is_set():
                for name in names:
                    path = os.path.join(data, name)
                    shutil.copyfile(path, path + ".new")
                    os.replace(path + ".new", path)
                    os.utime(path)
                    saves[0] += 1
                    time.sleep(0.05)
        saver = threading.Thread(target=resave)
        saver.start()
        out = run(vorn, ["-capture", os.path.join(work, "reloaded"), "-noloading", "-data", data], build)
        stop.set()
        saver.join()
        reloaded = frames_of(os.path.join(work, "reloaded"))
        n, diff = compare(whole, reloaded, 0)
        taken = out.count("loaded again") + out.count("ran again")
        print("reloads: %d saves, %d lines about reloads; %d/%d frames differ" % (saves[0], taken, diff, n))
        bad += diff + (n != len(whole))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
