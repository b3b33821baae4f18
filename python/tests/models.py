"""Plain numpy models of the conversions: whole padded buffers as bytes."""

import numpy as np


def _pad(rows, stride):
    out = np.zeros((rows.shape[0], stride), np.uint8)
    out[:, :rows.shape[1]] = rows
    return out


def _orient(a, flip, mirror):
    if flip:
        a = a[::-1]
    if mirror:
        a = a[:, ::-1]
    return a


def _stride(n):
    return (n + 3) // 4 * 4


def grey(depth, frame, table, flip=False, mirror=False):
    v = _orient(table[frame], flip, mirror)
    h, w = frame.shape
    if depth == 8:
        return _pad(v, _stride(w)).tobytes()
    if depth == 24:
        return _pad(np.repeat(v, 3, axis=1), _stride(3 * w)).tobytes()
    return (v.astype("<u4") * 0x10101).tobytes()


def pseudo(depth, frame, table, palette, flip=False, mirror=False):
    rgb = palette[_orient(table[frame], flip, mirror)]
    h, w = frame.shape
    if depth == 24:
        return _pad(rgb[:, :, ::-1].reshape(h, 3 * w), _stride(3 * w)).tobytes()
    rgb = rgb.astype("<u4")
    return (rgb[:, :, 0] << 16 | rgb[:, :, 1] << 8 | rgb[:, :, 2]).tobytes()


def native(frame, phase):
    """The frame reordered so that red sits at row 0, column 0."""
    h, w = frame.shape
    rows = np.arange(h) ^ (1 if phase in (2, 3) else 0)
    cols = np.arange(w) ^ (1 if phase in (1, 2) else 0)
    return frame[rows][:, cols]


def colour32(frame, tables, phase=0):
    s = native(frame, phase).astype(np.int64)
    red, green, blue = tables
    r = red[s[0::2, 0::2]]
    g = green[(s[0::2, 1::2] + s[1::2, 0::2]) >> 1]
    b = blue[s[1::2, 1::2]]
    word = (r.astype("<u4") << 16 | g.astype("<u4") << 8 | b)
    return np.repeat(np.repeat(word, 2, axis=0), 2, axis=1).astype("<u4").tobytes()


def colour24(frame, tables, phase=0):
    """Bilinear interpolation of the 24-bit kernel, pixel by pixel."""
    S = native(frame, phase).astype(np.int64)
    red, green, blue = tables
    h, w = S.shape
    last = w - 1
    out = np.zeros((h, w, 3), np.uint8)

    def q(v):
        return v >> 4

    for y in range(0, h, 2):
        if y == 0:
            A, D, N, F, M = 1, 2, 2, 3, 2
        elif y == h - 2:
            A, D, N, F, M = y - 1, y - 2, y, y - 1, y
        else:
            A, D, N, F, M = y - 1, y + 2, y + 2, y + 3, y
        b1 = y + 1
        for row, far, red_near, red_far in ((y, A, y, D), (y + 1, F, N, M)):
            for x in range(w):
                xp = 1 if x == 1 else x - 2
                if x == 0:
                    bi = (3 * S[b1, 1] + S[far, 1]) >> 2
                    gi = (3 * S[b1, 0] + S[far, 0]) >> 2
                    ri = (3 * S[red_near, 0] + S[red_far, 0]) >> 2
                elif x == last:
                    bi = (9 * S[b1, last] + 3 * S[b1, last - 2] + 3 * S[far, last]
                          + S[far, last - 2]) >> 4
                    if row == y:
                        gi = (S[y, last] + S[b1, last - 1]) >> 1
                    else:
                        gi = (S[b1, last - 1] + S[N, last]) >> 1
                    ri = (3 * S[red_near, last - 1] + S[red_far, last - 1]) >> 2
                elif x % 2:
                    bi = (9 * q(S[b1, x]) + 3 * q(S[b1, xp]) + 3 * q(S[far, x])
                          + q(S[far, xp]))
                    gi = (S[b1, x - 1] + S[red_near, x]) >> 1
                    ri = (9 * q(S[red_near, x - 1]) + 3 * q(S[red_near, x + 1])
                          + 3 * q(S[red_far, x - 1]) + q(S[red_far, x + 1]))
                else:
                    bi = (9 * q(S[b1, x - 1]) + 3 * q(S[b1, x + 1]) + 3 * q(S[far, x - 1])
                          + q(S[far, x + 1]))
                    if row == y:
                        gi = (S[y, x - 1] + S[b1, x]) >> 1
                        ri = (9 * q(S[y, x]) + 3 * q(S[D, x]) + 3 * q(S[y, x - 2])
                              + q(S[D, x - 2]))
                    else:
                        gi = (S[b1, x] + S[N, x - 1]) >> 1
                        ri = (9 * q(S[N, x]) + 3 * q(S[N, x - 2]) + 3 * q(S[M, x])
                              + q(S[M, x - 2]))
                out[row, x] = blue[bi], green[gi], red[ri]
    return out.tobytes()
