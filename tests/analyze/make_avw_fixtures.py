#!/usr/bin/env python3
"""Analyze 7.5 pairs and fid-format phase files for the tests of the Analyze
library and tools, written by an independent writer of the format (nibabel).

    make_avw_fixtures.py OUTDIR          the test fixtures
    make_avw_fixtures.py --bench OUTDIR  the benchmark volumes, and nibabel's
                                         load time of each (seconds, median)
    make_avw_fixtures.py --demo OUTDIR   a phase-map volume (big-endian, as from
                                         the old workstations) and a mask
    make_avw_fixtures.py --view FID PNG  the data of a float fid as a picture

Every volume's values follow value() below, which the C++ tests compute
again on their own; the phase-file results that phasestamp must produce are
computed here with numpy from the data nibabel reads back.
"""
import os
import struct
import sys
import time

import numpy as np
import nibabel as nib

ORDERS = {"le": "<", "be": ">"}
TYPES = {"u8": np.uint8, "i16": np.int16, "i32": np.int32, "f32": np.float32,
         "c64": np.complex64, "f64": np.float64}
SHAPE = (6, 5, 4, 3)
ZOOMS = (1.5, 2.0, 3.0, 2.5)


def value(kind, x, y, z, t):
    """The value of voxel (x, y, z, t) of a volume of the given type."""
    base = x + 3 * y + 17 * z + 101 * t
    if kind == "u8":
        return base % 251
    if kind == "i16":
        return (base * 7) % 60000 - 30000
    if kind == "i32":
        return base * 1000003 - 123456789
    if kind == "f32":
        return base / 8.0 - 10.0
    if kind == "c64":
        return complex(base / 4.0, -(base / 2.0) - 1.0)
    return 1e9 + base / 1024.0  # f64


def write_pair(path, data, order, glmin=0, glmax=0, orient=0, descrip=b""):
    hdr = nib.AnalyzeHeader(endianness=order)
    hdr.set_data_dtype(data.dtype)
    hdr.set_data_shape(data.shape)
    hdr.set_zooms(ZOOMS[:data.ndim])
    hdr["vox_units"] = b"mm"
    hdr["glmin"] = glmin
    hdr["glmax"] = glmax
    hdr["orient"] = bytes([orient])
    hdr["originator"] = np.array([1, 2, 3, 4, 5], dtype=order + "i2").tobytes()
    hdr["descrip"] = descrip
    affine = np.diag([ZOOMS[0], ZOOMS[1], ZOOMS[2], 1.0])
    img = nib.AnalyzeImage(data, affine, header=hdr)
    if data.ndim == 4:
        img.header.set_zooms(ZOOMS)
    nib.save(img, path + ".img")
    # The writer keeps the order it was given.
    with open(path + ".hdr", "rb") as f:
        probe = f.read(4)
    assert probe == struct.pack(order + "i", 348), path


def library_volumes(out):
    for oname, order in ORDERS.items():
        for kind, dt in TYPES.items():
            data = np.zeros(SHAPE, dtype=dt)
            for t in range(SHAPE[3]):
                for z in range(SHAPE[2]):
                    for y in range(SHAPE[1]):
                        for x in range(SHAPE[0]):
                            data[x, y, z, t] = value(kind, x, y, z, t)
            name = "vol_%s_%s" % (oname, kind)
            write_pair(os.path.join(out, name), data, order, glmin=-7, glmax=900 + len(kind),
                       orient=3, descrip=("nibabel " + name).encode())


# Phase files: big-endian fid layout, one 28-byte header per block.
def phase_file(path, nblocks, ntraces, np_, ebytes=4, nbheaders=1, truncate=None):
    tbytes = np_ * ebytes
    bbytes = 28 * nbheaders + ntraces * tbytes
    raw = bytearray(struct.pack(">6i2hi", nblocks, ntraces, np_, ebytes, tbytes, bbytes, 3, 0x45, nbheaders))
    for b in range(nblocks):
        for k in range(nbheaders):
            raw += struct.pack(">4hi4f", 0, 0x11 + k, b + 1, 0x22, 7 * b, 1.5, -2.5, 0.25 * b, -0.75)
        raw += np.arange(ntraces * np_, dtype=">f4").tobytes() if ebytes == 4 else bytes(ntraces * tbytes)
    if truncate is not None:
        raw = raw[:truncate]
    with open(path, "wb") as f:
        f.write(raw)


def stamped(phase_path, img_path, sl, mask_path):
    """The phase file as phasestamp must leave it: each block's data replaced
    by consecutive lines of the slice as big-endian floats."""
    raw = bytearray(open(phase_path, "rb").read())
    nblocks, ntraces, np_ = struct.unpack(">3i", raw[:12])
    data = np.asarray(nib.load(img_path + ".hdr").dataobj)
    lines = np.ascontiguousarray(data[:, :, sl, 0].T).astype(np.float32)  # [line][pixel]
    if mask_path:
        m = np.asarray(nib.load(mask_path + ".hdr").dataobj)[:, :, sl, 0].T
        lines = lines * np.where(m > 0, np.float32(1.0), np.float32(0.3)).astype(np.float32)
    lines = lines.astype(">f4")
    block = 28 + ntraces * np_ * 4
    for b in range(nblocks):
        at = 32 + b * block + 28
        chunk = lines[b * ntraces:(b + 1) * ntraces].tobytes()
        raw[at:at + len(chunk)] = chunk
    return bytes(raw)


def phasestamp_fixtures(out):
    rng = np.random.default_rng(12)
    p = lambda n: os.path.join(out, n)
    for oname, order in ORDERS.items():
        img = (rng.standard_normal((64, 64, 4, 2)) * 3.0).astype(np.float32)
        write_pair(p("phimg_" + oname), img, order, glmax=10)
        mask = rng.standard_normal((64, 64, 4, 1)).astype(np.float32)
        mask[::7, ::5, :, :] = 0.0          # exactly 0 scales by 0.3 too
        write_pair(p("mask_" + oname), mask, order)
    write_pair(p("short_le"), np.ones((64, 64, 4, 2), dtype=np.int16), "<")
    write_pair(p("mask_i16"), np.ones((64, 64, 4, 1), dtype=np.int16), ">")
    write_pair(p("mask_small"), np.ones((32, 64, 4, 1), dtype=np.float32), "<")
    write_pair(p("mask_3slices"), np.ones((64, 64, 3, 1), dtype=np.float32), "<")

    phase_file(p("ph1"), 1, 64, 64)
    phase_file(p("ph4"), 4, 16, 64)
    phase_file(p("ph64"), 64, 1, 64)
    phase_file(p("ph_eb2"), 4, 16, 64, ebytes=2)
    phase_file(p("ph_np32"), 1, 64, 32)
    phase_file(p("ph_2x16"), 2, 16, 64)
    phase_file(p("ph_nbh2"), 4, 16, 64, nbheaders=2)
    phase_file(p("ph_cut"), 4, 16, 64, truncate=32 + 3 * (28 + 16 * 64 * 4) + 100)
    phase_file(p("ph_tiny"), 4, 16, 64, truncate=20)

    # name, phase file, arguments after it; the expected file is exp_<name>.
    cases = [
        ("one_block_slice0", "ph1", ["phimg_le"], 0, None),
        ("one_block_be_slice2", "ph1", ["phimg_be", "2"], 2, None),
        ("four_blocks_slice1", "ph4", ["phimg_le", "1"], 1, None),
        ("four_blocks_be_slice3_mask", "ph4", ["phimg_be", "3", "-mask", "mask_le"], 3, "mask_le"),
        ("one_block_mask_be", "ph1", ["phimg_le", "1", "-mask", "mask_be"], 1, "mask_be"),
        ("per_line_blocks", "ph64", ["phimg_be", "3"], 3, None),
        ("leading_int_other_flag", "ph4", ["phimg_le", "2xyz", "-nomask", "mask_small"], 2, None),
    ]
    # Line 17 of slice 1 of phimg_le straight from nibabel's data: in the
    # four-block file it is trace 1 of block 1.
    line = np.asarray(nib.load(p("phimg_le.hdr")).dataobj)[:, 17, 1, 0].astype(">f4")
    with open(p("line17_slice1_le"), "wb") as f:
        f.write(line.tobytes())

    for name, ph, args, sl, mask in cases:
        with open(p("exp_" + name), "wb") as e:
            e.write(stamped(p(ph), p(args[0]), sl, p(mask) if mask else None))
    # The list comes last: its presence tells that the set is complete.
    with open(p("cases.txt.tmp"), "w") as f:
        for name, ph, args, sl, mask in cases:
            f.write("\t".join([name, ph] + args) + "\n")
    os.replace(p("cases.txt.tmp"), p("cases.txt"))


def bench(out):
    """Two 256 x 256 x 128 x 4 float volumes, in both orders, and nibabel's
    time to load each as get_fdata of the whole volume."""
    rng = np.random.default_rng(5)
    data = rng.standard_normal((256, 256, 128, 4)).astype(np.float32)
    for oname, order in ORDERS.items():
        path = os.path.join(out, "bench_" + oname)
        write_pair(path, data, order, glmax=10)
    del data
    for oname in ORDERS:
        path = os.path.join(out, "bench_" + oname) + ".hdr"
        times = []
        for _ in range(5):
            t0 = time.perf_counter()
            arr = nib.load(path).get_fdata()
            times.append(time.perf_counter() - t0)
            del arr
        times.sort()
        print("nibabel %s %.6f" % (oname, times[len(times) // 2]))


def demo(out):
    """A 64 x 64 x 8 x 1 phase map (radians, wrapped) of an elliptical
    object, big-endian, and a mask of the object, little-endian."""
    x, y, z = np.meshgrid(np.arange(64) - 31.5, np.arange(64) - 31.5, np.arange(8), indexing="ij")
    inside = (x / 26.0) ** 2 + (y / 20.0) ** 2 < 1.0
    phase = 0.09 * x + 0.05 * y + 0.0015 * (x * x - y * y) + 0.4 * (z - 3.5)
    phase = np.angle(np.exp(1j * phase)).astype(np.float32)
    write_pair(os.path.join(out, "phasemap"), phase[..., np.newaxis], ">", glmin=-4, glmax=4)
    mask = np.where(inside, 1.0, 0.0).astype(np.float32)
    write_pair(os.path.join(out, "object"), mask[..., np.newaxis], "<", glmax=1)


def png_gray(path, rows):
    """An 8-bit grey PNG of a list of rows of byte values."""
    import zlib
    h, w = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    def chunk(tag, data):
        c = tag + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def view(fid, png):
    """Every trace of a float fid as one image row, scaled from the smallest
    to the largest value, four times enlarged."""
    raw = open(fid, "rb").read()
    nblocks, ntraces, np_, ebytes, tbytes, bbytes = struct.unpack(">6i", raw[:24])
    lines = []
    for b in range(nblocks):
        at = 32 + b * bbytes + (bbytes - ntraces * tbytes)
        lines.append(np.frombuffer(raw[at:at + ntraces * tbytes], dtype=">f4").reshape(ntraces, np_))
    img = np.vstack(lines)
    lo, hi = float(img.min()), float(img.max())
    g = np.round((img - lo) / (hi - lo or 1.0) * 255.0).astype(np.uint8)
    g = np.repeat(np.repeat(g, 4, axis=0), 4, axis=1)
    png_gray(png, [list(r) for r in g[::-1]])  # line 0 at the bottom
    print("%s: %d lines of %d values, %.3f to %.3f -> %s" % (fid, img.shape[0], img.shape[1], lo, hi, png))


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] in ("--bench", "--demo"):
        os.makedirs(args[1], exist_ok=True)
        (bench if args[0] == "--bench" else demo)(args[1])
        return 0
    if len(args) == 3 and args[0] == "--view":
        view(args[1], args[2])
        return 0
    if len(args) != 1:
        print("usage: make_avw_fixtures.py [--bench|--demo] OUTDIR | --view FID PNG", file=sys.stderr)
        return 2
    os.makedirs(args[0], exist_ok=True)
    library_volumes(args[0])
    phasestamp_fixtures(args[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
