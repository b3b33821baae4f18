#!/usr/bin/python3
"""Demosaic quality on scikit-image's photos: PSNR against the original.

Each photo (cropped to even sizes) is mosaicked in the four Bayer patterns
as 12-bit samples (8-bit value x 16) and converted back to 8 bits by:
  - OpenCV's bilinear and edge-aware (_EA) demosaics on the 16-bit mosaic,
    their output taken to 8 bits as (v + 8) >> 4, clipped to 255;
  - this library's bilinear conversion (nolcnv_conv_buf_12tocol, the
    pattern's phase) and its gradient-corrected one
    (nolcnv_conv_buf_12tocol_hq), through a colour record whose three tables
    hold that same (i + 8) >> 4, clipped to 255: an identity tone curve.
PSNR is over the three channels with a 4-pixel border left out. The hq
output is also checked byte for byte against a numpy model of its kernels.

Usage: bench/demosaic_quality.py [--library build/libnolcnv.so.1]
                                 [--crop docs/demosaic_crop.png]
Prints a Markdown table.
"""

import argparse
import ctypes
import os
import sys

import cv2
import numpy as np
from PIL import Image, ImageDraw
from skimage import data

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))
from nolcnv._library import cnv_colorlut  # noqa: E402  (the record's layout only)

BITS = 12
SCALE = 16  # 8-bit photo value -> 12-bit sample
BORDER = 4
# The crop picture: top, left, side and zoom of a region of the astronaut.
CROP_BOX = (90, 160, 96, 3)
PHOTOS = ["astronaut", "coffee", "chelsea", "rocket", "immunohistochemistry"]
# GenICam name -> (library pattern, bilinear phase, OpenCV code suffix).
# OpenCV names a pattern by row 1, columns 1 and 2.
PATTERNS = {
    "RGGB": (0, 0, "BG"),
    "GRBG": (1, 1, "GB"),
    "GBRG": (2, 3, "GR"),
    "BGGR": (3, 2, "RG"),
}
CHANNEL = {"R": 0, "G": 1, "B": 2}
CNV_COLOR_24 = 0x00
CNV_PHASE_SHIFT = 24


def to8(v):
    return np.clip((v.astype(np.int32) + SCALE // 2) >> 4, 0, 255).astype(np.uint8)


def mosaic(rgb, name):
    """12-bit mosaic of an RGB photo in the pattern `name`."""
    h, w, _ = rgb.shape
    raw = np.empty((h, w), np.uint16)
    for dy in range(2):
        for dx in range(2):
            ch = CHANNEL[name[2 * dy + dx]]
            raw[dy::2, dx::2] = rgb[dy::2, dx::2, ch].astype(np.uint16) * SCALE
    return raw


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        sig = (ctypes.c_uint32, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p,
               ctypes.c_void_p)
        for fn in ("nolcnv_conv_buf_12tocol", "nolcnv_conv_buf_12tocol_hq"):
            getattr(self.lib, fn).argtypes = sig
            getattr(self.lib, fn).restype = ctypes.c_int
        self.lib.create_colorlut.restype = ctypes.c_void_p
        self.lib.create_colorlut.argtypes = (ctypes.c_int32,) * 4
        self.lib.del_colorlut.argtypes = (ctypes.c_void_p,)
        self.record = self.lib.create_colorlut(BITS, 0, 255, 0)
        rec = cnv_colorlut.from_address(self.record)
        self.table = to8(np.arange(1 << BITS))
        for curve in (rec.red, rec.green, rec.blue):
            ctypes.memmove(curve.table, self.table.ctypes.data, self.table.size)

    def convert(self, fn, mode, raw):
        h, w = raw.shape
        out = np.empty((h, w, 3), np.uint8)
        raw = np.ascontiguousarray(raw)
        status = getattr(self.lib, fn)(mode, w, h, raw.ctypes.data, out.ctypes.data, self.record)
        if status != 0:
            raise RuntimeError(f"{fn} returned {status}")
        return out[:, :, ::-1]  # blue, green, red -> RGB

    def bilinear(self, raw, name):
        return self.convert("nolcnv_conv_buf_12tocol", PATTERNS[name][1] << CNV_PHASE_SHIFT, raw)

    def hq(self, raw, name):
        return self.convert("nolcnv_conv_buf_12tocol_hq",
                            CNV_COLOR_24 | PATTERNS[name][0] << CNV_PHASE_SHIFT, raw)


# The four kernels, weights out of 16.
K_GREEN = [[0, 0, -2, 0, 0], [0, 0, 4, 0, 0], [-2, 4, 8, 4, -2], [0, 0, 4, 0, 0],
           [0, 0, -2, 0, 0]]
K_ROW = [[0, 0, 1, 0, 0], [0, -2, 0, -2, 0], [-2, 8, 10, 8, -2], [0, -2, 0, -2, 0],
         [0, 0, 1, 0, 0]]
K_COLUMN = np.array(K_ROW).T.tolist()
K_DIAGONAL = [[0, 0, -3, 0, 0], [0, 4, 0, 4, 0], [-3, 0, 12, 0, -3], [0, 4, 0, 4, 0],
              [0, 0, -3, 0, 0]]


def model_hq(raw, name, table):
    """The hq conversion in numpy: RGB bytes."""
    h, w = raw.shape
    pad = np.pad(raw.astype(np.int64), 2, mode="reflect")

    def index(kernel):
        s = np.zeros((h, w), np.int64)
        for i in range(5):
            for j in range(5):
                if kernel[i][j]:
                    s += kernel[i][j] * pad[i:i + h, j:j + w]
        return np.clip(np.floor_divide(s + 8, 16), 0, (1 << BITS) - 1)

    kernels = {k: index(v) for k, v in
               (("green", K_GREEN), ("row", K_ROW), ("column", K_COLUMN), ("diag", K_DIAGONAL))}
    out = np.zeros((h, w, 3), np.int64)
    for dy in range(2):
        for dx in range(2):
            site = name[2 * dy + dx]
            row_other = name[2 * dy + (1 - dx)]  # the row's other colour
            sel = (slice(dy, None, 2), slice(dx, None, 2))
            for ch, c in CHANNEL.items():
                if ch == site:
                    v = raw[sel]
                elif site == "G":
                    v = kernels["row" if ch == row_other else "column"][sel]
                else:
                    v = kernels["green" if ch == "G" else "diag"][sel]
                out[sel[0], sel[1], c] = v
    return table[out]


def opencv(raw, name, edge_aware):
    code = getattr(cv2, "COLOR_Bayer" + PATTERNS[name][2] + "2RGB" + ("_EA" if edge_aware else ""))
    return to8(cv2.cvtColor(raw, code))


def psnr(a, b):
    a = a[BORDER:-BORDER, BORDER:-BORDER].astype(np.float64)
    b = b[BORDER:-BORDER, BORDER:-BORDER].astype(np.float64)
    return 10 * np.log10(255.0 ** 2 / np.mean((a - b) ** 2))


def crop_picture(path, photo, images, box):
    y, x, size, zoom = box
    panels = []
    for label, img in images:
        p = Image.fromarray(np.ascontiguousarray(img[y:y + size, x:x + size]))
        p = p.resize((size * zoom, size * zoom), Image.NEAREST)
        ImageDraw.Draw(p).text((6, 4), label, fill=(255, 255, 0))
        panels.append(p)
    gap = 6
    sheet = Image.new("RGB", (len(panels) * (size * zoom + gap) - gap, size * zoom), "white")
    for i, p in enumerate(panels):
        sheet.paste(p, (i * (size * zoom + gap), 0))
    sheet.save(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--library", default=os.path.join(ROOT, "build", "libnolcnv.so.1"))
    ap.add_argument("--crop", help="write the crop picture (original, bilinear, hq) here")
    args = ap.parse_args()
    lib = Library(args.library)

    print("| photo | pattern | OpenCV bilinear | OpenCV _EA | nolcnv bilinear | nolcnv hq "
          "| hq - best OpenCV |")
    print("|---|---|---:|---:|---:|---:|---:|")
    gains = []
    for photo in PHOTOS:
        rgb = getattr(data, photo)()
        rgb = rgb[: rgb.shape[0] & ~1, : rgb.shape[1] & ~1, :3]
        for name in PATTERNS:
            raw = mosaic(rgb, name)
            hq = lib.hq(raw, name)
            if not np.array_equal(hq, model_hq(raw, name, lib.table)):
                sys.exit(f"{photo} {name}: the library's hq differs from the numpy model")
            scores = [psnr(opencv(raw, name, False), rgb), psnr(opencv(raw, name, True), rgb),
                      psnr(lib.bilinear(raw, name), rgb), psnr(hq, rgb)]
            gain = scores[3] - max(scores[:2])
            gains.append(gain)
            print(f"| {photo} | {name} | " + " | ".join(f"{s:.2f}" for s in scores) +
                  f" | {gain:+.2f} |")
    print(f"\nhq above OpenCV's best: mean {np.mean(gains):+.2f} dB, least {min(gains):+.2f} dB "
          f"(over {len(gains)} photo-pattern pairs; the hq output matched the numpy model in "
          f"every one)")

    if args.crop:
        rgb = data.astronaut()
        rgb = rgb[: rgb.shape[0] & ~1, : rgb.shape[1] & ~1]
        raw = mosaic(rgb, "RGGB")
        crop_picture(args.crop, "astronaut",
                     [("original", rgb), ("nolcnv bilinear", lib.bilinear(raw, "RGGB")),
                      ("nolcnv hq", lib.hq(raw, "RGGB"))], CROP_BOX)


if __name__ == "__main__":
    main()
