/*
 * nolcnv.h - raw camera frames to displayable images.
 *
 * libnolcnv turns raw frames (one unsigned 16-bit word per pixel, row-major,
 * usually 12 significant bits) into grey, pseudo-colour and Bayer-demosaiced
 * colour images through lookup tables computed from a black point, a white
 * point, a gamma or the sRGB curve, and an inversion bit.
 *
 * General rules:
 *  - Failures are reported by return values only: status codes from deletion,
 *    conversion, loading and white balance; NULL from creation; nothing from
 *    start, stop and the settings calls. Nothing is logged, nothing thrown.
 *  - Pointers are not tested for NULL unless a function says otherwise, and
 *    records given to conversions are not looked up in the registry.
 *  - Threads: start, stop, creation, deletion, settings changes and palette
 *    loading must be serialised by the caller, and a record must not change
 *    while a conversion reads it. Conversions and white balance only read
 *    records and may run in parallel on different output buffers.
 *  - A raw frame is width x height words, row 0 first, no padding between
 *    rows. Every word indexes a table unchanged: for a narrow table
 *    (wide_index 0) every sample must be below 2^bits; a wide table accepts
 *    any 16-bit sample.
 *  - The workers are exported under bare names (convert, create_bwlut, ...)
 *    for callers of their own. The library's entry points always call its
 *    own workers, even where an application defines a function of the same
 *    name.
 */
#ifndef NOLCNV_H
#define NOLCNV_H

#include <stdint.h>

#if defined(__GNUC__)
#define NOLCNV_API __attribute__((visibility("default")))
#else
#define NOLCNV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------ */

#define CNV_OK 0
/* Unsupported mode, format or phase; handle not in the registry; malformed
 * text palette; a size the Bayer kernels cannot process. */
#define CNV_ERR_ARG ((int)0xA0113001)
#define CNV_ERR_NOMEM ((int)0xA0113003)
/* Palette file cannot be opened or read, is not a regular file, or is too
 * short. */
#define CNV_ERR_FILE ((int)0xA0113004)
/* White balance: frame too small or too few usable samples. */
#define CNV_ERR_WB ((int)0xA0104001)
/* A parallel form's runner reported that it could not run every band. */
#define CNV_ERR_RUNNER ((int)0xA0113005)

/* What the _par forms run their bands through: see "Row ranges and parallel
 * forms" below. */
typedef int (*cnv_runner)(void *runner_opaque, uint32_t count,
                          void (*task)(void *task_opaque, uint32_t index), void *task_opaque);

/* ---- Creation flags (the _ex creation entry points) -------------------- */

/* The table is indexed by the full 16-bit sample (65536 entries). */
#define CNV_FLAG_WIDE_INDEX 0x01
/* 16-bit table entries; effective in colour records only, needs bits >= 10. */
#define CNV_FLAG_16BIT_ENTRIES 0x10

/* ---- Mode bits (settings entry points) --------------------------------- */

#define CNV_MODE_GAMMA 0x01  /* gamma 2.2, plain setter only */
#define CNV_MODE_INVERT 0x80 /* inverted table */
#define CNV_GAMMA_MODE_VALUE 2.2

/* ---- Registry and record constants ------------------------------------- */

#define CNV_MAX_LUTS 60        /* live records tracked per kind */
#define CNV_MAX_BITS 16        /* creation clamps bits to this */
#define CNV_MIN_16BIT_BITS 10  /* least bits for 16-bit entries */
#define CNV_WIDE_ENTRIES 65536 /* entries of a wide table */
#define CNV_TABLE_MARGIN 256   /* bytes behind the computed entries */
#define CNV_PALETTE_ENTRIES 256
#define CNV_PALETTE_BUFFER_SIZE 512 /* bytes allocated per palette table */
#define CNV_BWLUT_SIZE 64
#define CNV_COLORLUT_SIZE 320
#define CNV_PSEUDOLUT_SIZE 112
/* Grey and pseudo-colour calls that move this many bytes or more (frame and
 * image together) stream their image past the caches (32 MiB). */
#define CNV_STREAMING_BYTES 0x2000000u
/* Bayer colour calls (nolcnv_conv_buf_12tocol, nolcnv_conv_buf_12tocol_hq
 * and their forms) that move this many bytes or more may stream their image
 * past the caches (8 MiB). */
#define CNV_COLOUR_STREAMING_BYTES 0x800000u
/* Pseudo-colour calls on frames of this many pixels or more, with tone
 * tables of at most this many entries, build a colour table. */
#define CNV_COLOUR_TABLE_MIN_PIXELS 32768
#define CNV_COLOUR_TABLE_ENTRIES 4096

/* ---- Conversion modes --------------------------------------------------- */

/* Orientation codes of the grey conversions; also the low bits of the
 * pseudo-colour modes. */
#define CNV_NORMAL 0x00
#define CNV_FLIP 0x01   /* input row r -> output row height-1-r */
#define CNV_MIRROR 0x08 /* input column x -> output column width-1-x */

/* Pseudo-colour depths, combined with CNV_FLIP and CNV_MIRROR. */
#define CNV_PSEUDO_24 0x10
#define CNV_PSEUDO_32 0x12

/* Colour mode word: format byte in bits 0-7, Bayer phase (signed byte) in
 * bits 24-31, bits 8-23 ignored. Phase 0: red at row 0, column 0; phase 1:
 * green, red / blue, green; phase 2: blue, green / green, red; phase 3:
 * green, blue / red, green. A negative phase counts as 0. */
#define CNV_COLOR_24 0x00
#define CNV_COLOR_32 0x10
#define CNV_PHASE_SHIFT 24
#define CNV_COLOR_MODE(format, phase) ((uint32_t)(format) | ((uint32_t)(phase) << CNV_PHASE_SHIFT))

/* Palette file formats of the loader. */
#define CNV_PALETTE_BINARY_RGB 0    /* 768 bytes: r,g,b of entry 0, 1, ... */
#define CNV_PALETTE_BINARY_PLANES 1 /* 256 red, 256 green, 256 blue bytes */
#define CNV_PALETTE_TEXT_RGB 2      /* 768 decimal values, interleaved */
#define CNV_PALETTE_TEXT_PLANES 3   /* 768 decimal values, planar */
#define CNV_PALETTE_VALUES 768      /* bytes or values a palette file holds */
/* Largest palette file the loader accepts: what one read request on Linux
 * can return (2 GiB - 4 KiB). */
#define CNV_PALETTE_MAX_FILE_SIZE 0x7FFFF000u
/* Largest text palette file: 768 values with their comments take a few KiB;
 * the loader reads a text file whole, so it refuses any larger one (1 MiB). */
#define CNV_PALETTE_MAX_TEXT_SIZE 0x100000u

/* ---- LUT records ---------------------------------------------------------
 * Plain structures on the heap; the handle of a record is its address and
 * applications read the fields directly. A table holds one entry per index
 * (levels, or CNV_WIDE_ENTRIES when wide_index is 1) followed by
 * CNV_TABLE_MARGIN bytes; its address never changes while the record lives.
 */

/* One tone curve (monochrome record; also part of the other two kinds). */
typedef struct cnv_bwlut {
  uint16_t size;   /* record size in bytes: 64 */
  int32_t min;     /* black point: levels up to it give 0 */
  int32_t max;     /* white point: first level giving the top value */
  int32_t mode;    /* CNV_MODE_INVERT, CNV_MODE_GAMMA */
  int32_t mid;     /* level where the curve crosses half scale */
  int32_t out_min; /* stored output range, not used by the library */
  int32_t out_max;
  int32_t levels;     /* 2^bits */
  uint8_t *table;     /* 8-bit entries, or 16-bit in 16-bit colour records */
  int32_t bits;       /* significant bits of the samples, at most 16 */
  int32_t wide_index; /* 1: indexed by the full 16-bit sample */
  double gamma;
  int64_t flags; /* creation flags, colour channels only */
} cnv_bwlut;

/* Colour record: one tone curve per channel. */
typedef struct cnv_colorlut {
  uint16_t size; /* 320 */
  cnv_bwlut red;
  cnv_bwlut green;
  cnv_bwlut blue;
  double color_factor;     /* last percent / 100 of the colour setter */
  double spare_factors[3]; /* 1.0 each, unused by the library */
  int16_t spare_value;     /* 50, unused by the library */
  uint8_t reserved[78];
  int64_t flags; /* creation flags */
} cnv_colorlut;

/* Pseudo-colour record: a tone curve giving palette indices, and a
 * 256-entry palette (the first 256 bytes of three 512-byte buffers; the
 * other 256 bytes of each are zero and never read). */
typedef struct cnv_pseudolut {
  uint16_t size; /* 112 */
  cnv_bwlut lut;
  int32_t entries; /* 256 */
  uint8_t *red;
  uint8_t *green;
  uint8_t *blue;
  int64_t reserved;
} cnv_pseudolut;

/* ---- Exported data ------------------------------------------------------ */

/* Non-zero: every table computed from now on uses the sRGB curve instead of
 * the record's gamma. Existing tables change at their next computation. */
NOLCNV_API extern uint8_t bDosRGBGamma;

/* Built-in palette, copied into each pseudo-colour record at its creation.
 * Writable; a change affects only records created afterwards. */
NOLCNV_API extern uint8_t prlut[CNV_PALETTE_ENTRIES];
NOLCNV_API extern uint8_t pglut[CNV_PALETTE_ENTRIES];
NOLCNV_API extern uint8_t pblut[CNV_PALETTE_ENTRIES];

/* ---- Lifecycle ---------------------------------------------------------- */

/* Starts the library and empties the registry. Returns 0 when this call
 * started it, 1 when it was already started (nothing changes then). */
NOLCNV_API int nolcnv_initlib(void);
/* Frees every record in the registry and stops the library; does nothing
 * while stopped. Records created while stopped are not freed. */
NOLCNV_API void nolcnv_exitlib(void);

/* ---- Creation and deletion ----------------------------------------------
 * Creation clamps its arguments (bits above 16 -> 16, first; out_min below
 * 0 -> 0; out_max above 255 -> 255, or for a 16-bit colour record of 2^bits
 * or more -> 2^bits - 1, with bits as clamped, so never above 65535; out_max
 * 0 or below -> 1; out_min >= out_max -> out_max - 1),
 * builds the record with its first tables and, while the library is started,
 * registers it. Returns the record, or NULL when the registry of the kind is
 * full (CNV_MAX_LUTS live records), memory runs out, bits is below 1, or a
 * 16-bit colour record has bits below 10. Creation works while stopped too;
 * such records are not tracked.
 *
 * Deletion frees the record and everything it owns. While started the
 * handle must be in the registry, else CNV_ERR_ARG and nothing is freed;
 * while stopped the caller must pass a live record, once. A NULL handle
 * returns CNV_ERR_ARG, started or not. The _ex forms are the plain forms. */

NOLCNV_API cnv_bwlut *nolcnv_create_bwlut(int32_t bits, int32_t out_min, int32_t out_max);
NOLCNV_API cnv_bwlut *nolcnv_create_bwlut_ex(int32_t bits, int32_t out_min, int32_t out_max,
                                             int32_t flags);
NOLCNV_API int nolcnv_delete_bwlut(cnv_bwlut *record);
NOLCNV_API int nolcnv_delete_bwlut_ex(cnv_bwlut *record);

NOLCNV_API cnv_colorlut *nolcnv_create_colorlut(int32_t bits, int32_t out_min, int32_t out_max);
NOLCNV_API cnv_colorlut *nolcnv_create_colorlut_ex(int32_t bits, int32_t out_min, int32_t out_max,
                                                   int32_t flags);
NOLCNV_API int nolcnv_delete_colorlut(cnv_colorlut *record);
NOLCNV_API int nolcnv_delete_colorlut_ex(cnv_colorlut *record);

NOLCNV_API cnv_pseudolut *nolcnv_create_pseudolut(int32_t bits, int32_t out_min, int32_t out_max);
NOLCNV_API cnv_pseudolut *nolcnv_create_pseudolut_ex(int32_t bits, int32_t out_min, int32_t out_max,
                                                     int32_t flags);
NOLCNV_API int nolcnv_delete_pseudolut_(cnv_pseudolut *record);
NOLCNV_API int nolcnv_delete_pseudolut_ex(cnv_pseudolut *record);

/* Constructors behind the creation entry points: arguments used unchanged
 * (no clamping, no registry). Return the record or NULL, with nothing left
 * allocated; NULL also for bits below 1 or above 16, and for a 16-bit colour
 * record with bits below 10. */
NOLCNV_API cnv_bwlut *create_bwlut(int32_t bits, int32_t out_min, int32_t out_max, int32_t flags);
NOLCNV_API cnv_colorlut *create_colorlut(int32_t bits, int32_t out_min, int32_t out_max,
                                         int32_t flags);
NOLCNV_API cnv_pseudolut *create_pseudolut(int32_t bits, int32_t out_min, int32_t out_max,
                                           int32_t flags);
/* Destructors: free a record made by the matching constructor (NULL is
 * ignored). Return 0. */
NOLCNV_API int del_bwlut(cnv_bwlut *record);
NOLCNV_API int del_colorlut(cnv_colorlut *record);
NOLCNV_API int del_pseudolut(cnv_pseudolut *record);

/* ---- Tone-curve settings -------------------------------------------------
 * The settings calls clamp (max >= levels -> levels - 1, then max <= 0 -> 1;
 * min < 0 -> 0, then min >= max -> max - 1), store the values and recompute
 * the table in full. They report nothing.
 *
 * Curve values that are not finite or do not fit a 32-bit int (a negative
 * or NaN gamma, for instance, makes them so) count as INT32_MIN, whose low
 * 8 or 16 bits are 0: such a level's entry is 0 (the top value when
 * inverted). Values in range are truncated and reduced to the entry width
 * as usual, so a negative gamma gives a wrapped, meaningless table. A gamma
 * of 0 gives 0 for every level below max; an infinite gamma gives the scale
 * (256, or 2^bits / 65536 for 16-bit entries) from min on, reduced to the
 * entry width like any value (0 for 8-bit entries, and for 16-bit entries
 * wherever the scale is 65536). The 256-byte margin
 * behind the computed entries is 0.
 *
 * If the scratch buffer of the computation cannot be allocated, the table
 * keeps its previous contents and mid is unchanged (the settings fields are
 * stored all the same). */

/* Recomputes curve's table and mid from its fields. min and max set out of
 * range by an application never make it write outside the table: they are
 * clamped as the settings calls clamp them, for the computation only. A
 * record whose bits, levels or entry width no constructor would make is left
 * unchanged. bits, levels, wide_index and flags must keep their creation
 * values: the table's size follows from them. */
NOLCNV_API void convert_set(cnv_bwlut *curve);
/* Sets black and white point; mode & 0x81 is stored, and gamma becomes 2.2
 * when that equals CNV_MODE_GAMMA, else 1.0. */
NOLCNV_API void nolcnv_convert_set(cnv_bwlut *curve, int32_t min, int32_t max, int32_t mode);
/* As nolcnv_convert_set, but stores mode whole and gamma as given. */
NOLCNV_API void nolcnv_convert_set_ex(cnv_bwlut *curve, int32_t min, int32_t max, int32_t mode,
                                      double gamma);
/* Sets color_factor = percent / 100, then applies nolcnv_convert_set_ex to
 * the red, green and blue curves with their own points, in that order. */
NOLCNV_API void nolcnv_convert_set_col_ex(cnv_colorlut *record, int32_t red_min, int32_t green_min,
                                          int32_t blue_min, int32_t red_max, int32_t green_max,
                                          int32_t blue_max, int32_t mode, double gamma,
                                          double percent);
/* Writes count 16-bit words equal to the low 16 bits of value from dest on;
 * dest must hold count words (any alignment). */
NOLCNV_API void memsetw(void *dest, int value, uint32_t count);

/* ---- Grey conversions ----------------------------------------------------
 * Each raw word indexes curve->table (read as 8-bit entries; nothing else of
 * the record is read) and the byte found is the grey value v.
 *   8-bit:  one byte v per pixel; row stride = width rounded up to 4.
 *   24-bit: bytes v, v, v; row stride = 3 x width rounded up to 4.
 *   32-bit: word 0x00vvvvvv (bytes v, v, v, 0); row stride = 4 x width.
 * Output row k starts at byte k x row stride; its pixel bytes come first and
 * its padding follows, in every orientation. CNV_FLIP writes input row r to
 * output row height-1-r (a bottom-up bitmap); CNV_MIRROR writes input pixel
 * x to column width-1-x.
 * Padding bytes are written with 0 at every call; nothing is written before
 * output or from row stride x height on. width or height of 0 or less
 * (negative width included): nothing is written, and a valid mode still
 * returns CNV_OK. output needs row stride x height bytes (no alignment
 * required, also for the 32-bit depth).
 * Words index the table unchanged (no mask or clamp): for a narrow table
 * (wide_index 0) every sample must be below 2^bits; a wide table takes any
 * 16-bit sample. frame holds width x height words.
 * The entry points return CNV_OK, or CNV_ERR_ARG with nothing written when
 * mode is not exactly CNV_NORMAL, CNV_FLIP, CNV_MIRROR or both (compared as
 * a whole 32-bit value). nolcnv_conv_buf_12to8_ex is nolcnv_conv_buf_12to8.
 * On every CPU the image is byte for byte the same (the fast form chosen
 * once from the CPU's features, never from the environment, gives the plain
 * form's bytes). Calls that move CNV_STREAMING_BYTES or more (frame and
 * image together) write their image around the caches, fenced before
 * returning. How the forms are made fast: docs/performance-notes.md. */

NOLCNV_API int nolcnv_conv_buf_12to8(int32_t mode, int32_t width, int32_t height,
                                     const uint16_t *frame, uint8_t *output,
                                     const cnv_bwlut *curve);
NOLCNV_API int nolcnv_conv_buf_12to8_ex(int32_t mode, int32_t width, int32_t height,
                                        const uint16_t *frame, uint8_t *output,
                                        const cnv_bwlut *curve);
NOLCNV_API int nolcnv_conv_buf_12to24(int32_t mode, int32_t width, int32_t height,
                                      const uint16_t *frame, uint8_t *output,
                                      const cnv_bwlut *curve);
NOLCNV_API int nolcnv_conv_buf_12to32(int32_t mode, int32_t width, int32_t height,
                                      const uint16_t *frame, uint32_t *output,
                                      const cnv_bwlut *curve);

/* Workers: one per depth and orientation, same contract as the entry
 * points. */
NOLCNV_API void convert(int32_t width, int32_t height, const uint16_t *frame, uint8_t *output,
                        const cnv_bwlut *curve);
NOLCNV_API void flip_convert(int32_t width, int32_t height, const uint16_t *frame, uint8_t *output,
                             const cnv_bwlut *curve);
NOLCNV_API void mirror_convert(int32_t width, int32_t height, const uint16_t *frame,
                               uint8_t *output, const cnv_bwlut *curve);
NOLCNV_API void flip_mirror_convert(int32_t width, int32_t height, const uint16_t *frame,
                                    uint8_t *output, const cnv_bwlut *curve);
NOLCNV_API void convert_to24(int32_t width, int32_t height, const uint16_t *frame, uint8_t *output,
                             const cnv_bwlut *curve);
NOLCNV_API void flip_convert_to24(int32_t width, int32_t height, const uint16_t *frame,
                                  uint8_t *output, const cnv_bwlut *curve);
NOLCNV_API void mirror_convert_to24(int32_t width, int32_t height, const uint16_t *frame,
                                    uint8_t *output, const cnv_bwlut *curve);
NOLCNV_API void flip_mirror_convert_to24(int32_t width, int32_t height, const uint16_t *frame,
                                         uint8_t *output, const cnv_bwlut *curve);
NOLCNV_API void convert_to32(int32_t width, int32_t height, const uint16_t *frame, uint32_t *output,
                             const cnv_bwlut *curve);
NOLCNV_API void flip_convert_to32(int32_t width, int32_t height, const uint16_t *frame,
                                  uint32_t *output, const cnv_bwlut *curve);
NOLCNV_API void mirror_convert_to32(int32_t width, int32_t height, const uint16_t *frame,
                                    uint32_t *output, const cnv_bwlut *curve);
NOLCNV_API void flip_mirror_convert_to32(int32_t width, int32_t height, const uint16_t *frame,
                                         uint32_t *output, const cnv_bwlut *curve);

/* ---- Pseudo-colour conversions -------------------------------------------
 * Each raw word w gives i = pseudolut->lut.table[w] and the pixel
 * (red[i], green[i], blue[i]): 24-bit bytes blue, green, red with rows padded
 * to 4 bytes as the grey 24-bit image; 32-bit word 0x00RRGGBB, no padding.
 * Rows, padding, orientation, the treatment of width, height and samples,
 * and the image on every CPU are those of the grey conversions; a mirrored
 * row reverses the order of its pixels, each pixel keeping blue at its
 * lowest address. Only the tone table and the first 256 entries of the
 * three palette tables are read, at the time of the call. On frames of
 * CNV_COLOUR_TABLE_MIN_PIXELS or more with narrow tone tables of at most
 * CNV_COLOUR_TABLE_ENTRIES entries, the call may read every entry of the
 * tone table (its size taken from lut.bits, wide_index and flags as a
 * constructor set them) and uses up to 17 KiB of stack; a record whose
 * lut.levels is not 2^bits (an application changed bits, or built the
 * record itself) has its table read at the frame's samples only.
 * mode is CNV_PSEUDO_24 or CNV_PSEUDO_32, optionally | CNV_FLIP | CNV_MIRROR
 * (0x10-0x13, 0x18-0x1B); any other value returns CNV_ERR_ARG with nothing
 * written. output is a byte buffer (32-bit depth: words, no alignment
 * required) of row stride x height bytes. nolcnv_conv_buf_12topseudo_ex is
 * nolcnv_conv_buf_12topseudo. */

NOLCNV_API int nolcnv_conv_buf_12topseudo(int32_t mode, int32_t width, int32_t height,
                                          const uint16_t *frame, void *output,
                                          const cnv_pseudolut *pseudolut);
NOLCNV_API int nolcnv_conv_buf_12topseudo_ex(int32_t mode, int32_t width, int32_t height,
                                             const uint16_t *frame, void *output,
                                             const cnv_pseudolut *pseudolut);

NOLCNV_API void pseudo_bmp24(int32_t width, int32_t height, const uint16_t *frame, uint8_t *output,
                             const cnv_pseudolut *pseudolut);
NOLCNV_API void flip_pseudo_bmp24(int32_t width, int32_t height, const uint16_t *frame,
                                  uint8_t *output, const cnv_pseudolut *pseudolut);
NOLCNV_API void mirror_pseudo_bmp24(int32_t width, int32_t height, const uint16_t *frame,
                                    uint8_t *output, const cnv_pseudolut *pseudolut);
NOLCNV_API void flip_mirror_pseudo_bmp24(int32_t width, int32_t height, const uint16_t *frame,
                                         uint8_t *output, const cnv_pseudolut *pseudolut);
NOLCNV_API void pseudo_bmp32(int32_t width, int32_t height, const uint16_t *frame, uint32_t *output,
                             const cnv_pseudolut *pseudolut);
NOLCNV_API void flip_pseudo_bmp32(int32_t width, int32_t height, const uint16_t *frame,
                                  uint32_t *output, const cnv_pseudolut *pseudolut);
NOLCNV_API void mirror_pseudo_bmp32(int32_t width, int32_t height, const uint16_t *frame,
                                    uint32_t *output, const cnv_pseudolut *pseudolut);
NOLCNV_API void flip_mirror_pseudo_bmp32(int32_t width, int32_t height, const uint16_t *frame,
                                         uint32_t *output, const cnv_pseudolut *pseudolut);

/* ---- Palette files -------------------------------------------------------
 * Replaces entries 0-255 of pseudolut's red, green and blue tables from the
 * file at path, which is opened and sized before format is looked at, then
 * read with one read request from its start (a short read is not repeated).
 * The file has no header:
 *  - CNV_PALETTE_BINARY_RGB / _PLANES: the first CNV_PALETTE_VALUES bytes
 *    are used and only they are read, into the call's stack, whatever the
 *    file's size; anything after them is ignored.
 *  - CNV_PALETTE_TEXT_RGB / _PLANES: the file, of at most
 *    CNV_PALETTE_MAX_TEXT_SIZE bytes, is read whole into a buffer one byte
 *    longer than it. ASCII decimal values. A ';' starts a
 *    comment that runs to the next carriage return (a line feed alone does
 *    not end it) or to the end of the file. Tokens are separated by runs of
 *    ',', ' ', '\'', CR and LF (not tab); each token is converted as by
 *    strtol base 10 (a non-number gives 0, "12abc" 12, "12<tab>34" 12) and
 *    its low 8 bits kept (256 -> 0, -1 -> 255). The first 768 tokens are
 *    used. A zero byte outside a comment ends the text.
 * Returns CNV_OK;
 *  CNV_ERR_FILE: path cannot be opened, is not a regular file (directory,
 *    device, FIFO: none of them is read, a FIFO is not waited on), its size
 *    cannot be obtained or exceeds CNV_PALETTE_MAX_FILE_SIZE, the read fails,
 *    a binary format got fewer than 768 bytes, or a text format's file is
 *    larger than CNV_PALETTE_MAX_TEXT_SIZE (not read: the size, like the
 *    other size rules, is the file's fault, not its text's);
 *  CNV_ERR_NOMEM (text formats only): the file buffer or the value array
 *    cannot be allocated;
 *  CNV_ERR_ARG: format is not 0-3 (a missing file is still CNV_ERR_FILE), or
 *    a text holds fewer than 768 tokens.
 * On any failure the palette is unchanged; on success all 256 entries of all
 * three tables are replaced; no other field or byte of the record changes.
 * The file is opened with O_CLOEXEC and closed before returning; a file
 * another process holds a write lease on is read once the lease is given
 * up, as a plain open would wait for it. The call keeps no hidden state
 * (see docs/behaviour.md). The _ex form is the plain form. */
NOLCNV_API int nolcnv_load_pseudo_lut_(cnv_pseudolut *pseudolut, int32_t format, const char *path);
NOLCNV_API int nolcnv_load_pseudo_lut_ex(cnv_pseudolut *pseudolut, int32_t format,
                                         const char *path);

/* ---- Colour conversions --------------------------------------------------
 * mode is a colour mode word (CNV_COLOR_MODE): format byte in bits 0-7,
 * bits 8-23 ignored, Bayer phase in bits 24-31 read as a signed byte (0-3;
 * negative counts as 0). The frame, in that phase, is converted through the
 * red, green and blue tables of colorlut (read as 8-bit entries; they must
 * cover every sample value of the frame):
 *   CNV_COLOR_24: normal_bmp24_red, 3 x width x height bytes (blue, green,
 *                 red; no row padding);
 *   CNV_COLOR_32: normal_bmp32_red, one colour per 2x2 cell, 4 x width x
 *                 height bytes (words 0x00RRGGBB).
 * Phases 1-3 are converted as the frame with the rows (3), the columns (1)
 * or both (2) of every pair exchanged. Every form (plain, SSE2, AVX2) makes
 * that exchange while reading the frame in place: the call allocates
 * nothing. Large calls (CNV_COLOUR_STREAMING_BYTES) may write the image
 * around the caches, fenced before returning; the _rows and _par forms
 * decide that from the whole frame. The frame is never written. output
 * needs no alignment. Input row 0 gives output row 0.
 * Returns CNV_OK; CNV_ERR_ARG for a phase above 3, a format other than the
 * two, or a size the kernel cannot process (odd width or height, or below 4
 * for CNV_COLOR_24 and below 2 for CNV_COLOR_32, with height above 0).
 * Every failure is detected before anything is written: output is
 * untouched. height of 0 or less with a valid phase and format: nothing
 * written, CNV_OK; for nolcnv_conv_buf_12tocol_rows such a frame holds only
 * the empty range at row 0 (CNV_OK), any other range gives CNV_ERR_ARG. The
 * _ex form is the plain form. */
NOLCNV_API int nolcnv_conv_buf_12tocol(uint32_t mode, int32_t width, int32_t height,
                                       const uint16_t *frame, void *output,
                                       const cnv_colorlut *colorlut);
NOLCNV_API int nolcnv_conv_buf_12tocol_ex(uint32_t mode, int32_t width, int32_t height,
                                          const uint16_t *frame, void *output,
                                          const cnv_colorlut *colorlut);
/* Takes the parameters of nolcnv_conv_buf_12tocol but reads none of them,
 * writes nothing and returns CNV_OK. */
NOLCNV_API int nolcnv_conv_buf_16tocol16(uint32_t mode, int32_t width, int32_t height,
                                         const uint16_t *frame, void *output,
                                         const cnv_colorlut *colorlut);

/* Bayer kernels for the native phase (red at row 0, column 0, blue at row 1,
 * column 1), reading only the three tables of colorlut.
 * normal_bmp24_red interpolates bilinearly (3 bytes per pixel: blue, green,
 * red; rows of 3 x width bytes, no padding); c_normal_bmp32_red computes the
 * same interpolation into 32-bit words 0x00RRGGBB, except that the red of
 * output row 1 blends rows 2 and 0 where normal_bmp24_red blends rows 2 and
 * 2; normal_bmp32_red gives the four pixels of each 2x2 cell the cell's
 * colour (red site, mean of the two greens, blue site). Interior red and
 * blue indices weight samples that are each divided by 16 first (four sites
 * of 4095 give index 4080), so no index exceeds the samples it is computed
 * from. The interpolating kernels need even width and height of at least 4,
 * the block kernel even sizes of at least 2; for other sizes, and for height
 * of 0 or less, they write nothing. Otherwise they write exactly 3 (24-bit)
 * or 4 (32-bit) x width x height bytes, the same on every CPU. The fast
 * forms give the plain form's bytes, not its order of stores, so output must
 * not overlap frame or the tables. */
NOLCNV_API void normal_bmp24_red(int32_t width, int32_t height, const uint16_t *frame,
                                 uint8_t *output, const cnv_colorlut *colorlut);
NOLCNV_API void c_normal_bmp32_red(int32_t width, int32_t height, const uint16_t *frame,
                                   uint32_t *output, const cnv_colorlut *colorlut);
NOLCNV_API void normal_bmp32_red(int32_t width, int32_t height, const uint16_t *frame,
                                 uint32_t *output, const cnv_colorlut *colorlut);

/* Gradient-corrected demosaic. mode: the filter pattern in bits 24-31
 * (CNV_BAYER_*, GenICam's names: the colours of row 0's first two sites,
 * then row 1's) and the format in bits 0-7 (CNV_COLOR_24: rows of 3 x width
 * bytes blue, green, red, no padding; CNV_COLOR_32: words 0x00RRGGBB), as
 * CNV_COLOR_MODE(format, pattern) makes it; any other bit set: CNV_ERR_ARG.
 * Output pixel (r, c) is the colour at site (r, c) itself in every pattern:
 * the site's own sample indexes its own colour's table unchanged, and each
 * missing colour is a sum S of the 5x5 samples around the site, weighted
 * out of 16 (Malvar, He and Cutler's kernels): with X the site's sample, H1
 * and H2 the sums of the two samples one and two columns away in its row,
 * V1 and V2 those one and two rows away in its column, D the sum of its
 * four diagonal neighbours, and x the colour the site's row holds besides
 * green, y the third colour:
 *   green at an x site      S =  8X + 4(H1 + V1) - 2(H2 + V2)
 *   y at an x site          S = 12X + 4D - 3(H2 + V2)
 *   x at a green site       S = 10X + 8H1 - 2H2 - 2D + V2
 *   y at a green site       S = 10X + 8V1 - 2V2 - 2D + H2
 * The index is floor((S + 8) / 16), clamped to [0, top] with top the last
 * entry of the channel's table (levels - 1, or CNV_WIDE_ENTRIES - 1 for a
 * wide table), so no index leaves the table whatever the samples. Samples
 * beyond an edge are reflected about the edge sample (d c b | a b c d; in a
 * frame 2 wide or high, index -2 and 2 give 0), which keeps their colour.
 * The tables must cover the frame's samples as for nolcnv_conv_buf_12tocol.
 * Exactly 3 or 4 x width x height bytes are written, the same on every CPU;
 * nothing is allocated; the frame is never written; output needs no
 * alignment and must not overlap frame or the tables. Large calls
 * (CNV_COLOUR_STREAMING_BYTES) may write the image around the caches, fenced
 * before returning; the _rows and _par forms decide that from the whole
 * frame.
 * Returns CNV_OK; CNV_ERR_ARG, before anything is written, for a bad mode
 * word, a width or height that is odd or below 2 (0 included), or a record
 * with 16-bit entries. The _rows and _par forms follow "Row ranges and
 * parallel forms" below; their ranges are whole row pairs. */
#define CNV_BAYER_RGGB 0
#define CNV_BAYER_GRBG 1
#define CNV_BAYER_GBRG 2
#define CNV_BAYER_BGGR 3
NOLCNV_API int nolcnv_conv_buf_12tocol_hq(uint32_t mode, int32_t width, int32_t height,
                                          const uint16_t *frame, void *output,
                                          const cnv_colorlut *colorlut);
NOLCNV_API int nolcnv_conv_buf_12tocol_hq_rows(uint32_t mode, int32_t width, int32_t height,
                                               const uint16_t *frame, void *output,
                                               const cnv_colorlut *colorlut, int32_t first_row,
                                               int32_t row_count);
NOLCNV_API int nolcnv_conv_buf_12tocol_hq_par(uint32_t mode, int32_t width, int32_t height,
                                              const uint16_t *frame, void *output,
                                              const cnv_colorlut *colorlut, cnv_runner runner,
                                              void *runner_opaque);

/* ---- White balance -------------------------------------------------------
 * Estimates red, green and blue factors in percent from a raw Bayer frame:
 * the factors that bring the frame's red and blue to its green, scaled so
 * that the three average about 100. The library does not apply them.
 *
 * mode: only the top byte is read, as the Bayer phase (a signed byte; a
 * negative phase counts as 0). White balance numbers the phases its own way:
 * in each 2x2 cell red sits at the top-left (phase 0), top-right (1),
 * bottom-left (2) or bottom-right (3), blue diagonally opposite it.
 * Of colorlut only green.bits and green.wide_index are read. Each sample is
 * scaled first (shifted right by 16 - bits when wide_index is 1), then
 * offset is subtracted. Only the 2x2 cells of rows 30 and below are used (a
 * last unpaired row and a last odd column are ignored): a cell counts when
 * its four values lie strictly between low_percent and high_percent of
 * 2^bits, and the factors come from the counted cells whose colour is near
 * the frame's average and whose green exceeds half the average green.
 * The frame is only read; nothing is allocated or kept.
 *
 * Returns CNV_OK with the three results written. Otherwise the results are
 * untouched and the checks, in their order, give:
 *   CNV_ERR_ARG  phase above 3; height below 2;
 *   CNV_ERR_WB   height below 32;
 *   CNV_ERR_ARG  green.bits outside 1..16 (a record no constructor makes);
 *                low_percent negative (it would admit zero divisors);
 *                more than 2^31 - 1 cells (a frame beyond 16 GiB);
 *                all three tested before any sample is read;
 *   CNV_ERR_WB   no cell counted, or fewer than 100 cells near the average.
 * Any high_percent and any offset are accepted: thresholds, working values
 * and the per-cell products are computed in 64 bits, with results equal to
 * 32-bit arithmetic wherever that does not overflow. */
NOLCNV_API int nolcnv_whitebalance(uint32_t mode, int32_t width, int32_t height,
                                   const uint16_t *frame, const cnv_colorlut *colorlut,
                                   int32_t low_percent, int32_t high_percent, int32_t offset,
                                   int16_t *red_gain, int16_t *green_gain, int16_t *blue_gain);

/* ---- Row ranges and parallel forms ---------------------------------------
 * The library starts no threads. To convert one frame on several cores, a
 * caller either calls the _rows forms itself, one range of output rows per
 * thread, or hands a runner to a _par form.
 *
 * _rows forms take their whole-frame entry point's parameters followed by
 * first_row and row_count, and write only the output rows [first_row,
 * first_row + row_count) of the image the whole-frame call writes, byte for
 * byte, into the same whole-image output pointer; no other byte of output
 * is touched, so ranges may be converted concurrently into one image.
 * Rows are output rows: with CNV_FLIP, output row r comes from frame row
 * height-1-r. Colour ranges are whole row pairs: first_row and row_count must
 * be even, and every pair keeps its neighbour rules by its place in the
 * whole frame. They return their entry point's status codes, and also
 * CNV_ERR_ARG, with nothing written, when first_row < 0, row_count < 0,
 * first_row + row_count > height, or a colour boundary is odd. row_count 0
 * writes nothing and returns CNV_OK (after the mode and size checks).
 * Grey and pseudo-colour: with height of 0 or less the image has no rows,
 * so only first_row 0 with row_count 0 is in range; a width of 0 or less
 * writes nothing for any range in range. A range streams its rows and
 * builds a colour table when its whole frame would (CNV_STREAMING_BYTES,
 * CNV_COLOUR_TABLE_MIN_PIXELS, counted over the whole frame), and the
 * streaming stores are fenced before it returns.
 *
 * A runner calls task(task_opaque, i) once for every i in [0, count), on any
 * threads and in any order, and returns 0 once all have returned, non-zero
 * if it could not run them. libnolcnv_threads (nolcnv_threads.h) provides
 * one: pass nolcnv_threads_run with its pool.
 * _par forms take their whole-frame entry point's parameters followed by the
 * runner and its opaque pointer, split the frame into bands of rows, run
 * them through the runner and return what the whole-frame call returns, with
 * the same bytes and the same white-balance factors for every order the
 * runner chooses. A null runner runs every band on the calling thread. A
 * frame too small to repay waking a thread runs as one band.
 * What the runner does is checked, not trusted: an index outside [0, count)
 * runs nothing, and nor does an index handed out again (its first call
 * runs the band; a repeat never runs beside it). A call returns CNV_OK only
 * when the runner returned 0 and every band ran to its end once; a runner
 * that returns non-zero, skips a band, repeats an index or hands out one
 * out of range gives CNV_ERR_RUNNER. The output is then undefined (the
 * bands that ran are written, nothing outside the image) and the records
 * unchanged. A runner must not call task after it has returned.
 * Grey and pseudo-colour _par forms cut bands of whole rows of at least
 * 65536 pixels each, 256 bands at most. A frame of one band (fewer than
 * 131072 pixels, or a single row) runs on the calling thread and never
 * calls the runner; nor does a refused call or a frame without pixels
 * (CNV_OK). The pseudo-colour palette words and colour table are made once
 * per call, on the calling thread's stack, and read by every band.
 * cnv_runner itself is declared with the status codes, near the top. */

NOLCNV_API int nolcnv_conv_buf_12to8_rows(int32_t mode, int32_t width, int32_t height,
                                          const uint16_t *frame, uint8_t *output,
                                          const cnv_bwlut *curve, int32_t first_row,
                                          int32_t row_count);
NOLCNV_API int nolcnv_conv_buf_12to24_rows(int32_t mode, int32_t width, int32_t height,
                                           const uint16_t *frame, uint8_t *output,
                                           const cnv_bwlut *curve, int32_t first_row,
                                           int32_t row_count);
NOLCNV_API int nolcnv_conv_buf_12to32_rows(int32_t mode, int32_t width, int32_t height,
                                           const uint16_t *frame, uint32_t *output,
                                           const cnv_bwlut *curve, int32_t first_row,
                                           int32_t row_count);
NOLCNV_API int nolcnv_conv_buf_12topseudo_rows(int32_t mode, int32_t width, int32_t height,
                                               const uint16_t *frame, void *output,
                                               const cnv_pseudolut *pseudolut, int32_t first_row,
                                               int32_t row_count);
NOLCNV_API int nolcnv_conv_buf_12tocol_rows(uint32_t mode, int32_t width, int32_t height,
                                            const uint16_t *frame, void *output,
                                            const cnv_colorlut *colorlut, int32_t first_row,
                                            int32_t row_count);

NOLCNV_API int nolcnv_conv_buf_12to8_par(int32_t mode, int32_t width, int32_t height,
                                         const uint16_t *frame, uint8_t *output,
                                         const cnv_bwlut *curve, cnv_runner runner,
                                         void *runner_opaque);
NOLCNV_API int nolcnv_conv_buf_12to24_par(int32_t mode, int32_t width, int32_t height,
                                          const uint16_t *frame, uint8_t *output,
                                          const cnv_bwlut *curve, cnv_runner runner,
                                          void *runner_opaque);
NOLCNV_API int nolcnv_conv_buf_12to32_par(int32_t mode, int32_t width, int32_t height,
                                          const uint16_t *frame, uint32_t *output,
                                          const cnv_bwlut *curve, cnv_runner runner,
                                          void *runner_opaque);
NOLCNV_API int nolcnv_conv_buf_12topseudo_par(int32_t mode, int32_t width, int32_t height,
                                              const uint16_t *frame, void *output,
                                              const cnv_pseudolut *pseudolut, cnv_runner runner,
                                              void *runner_opaque);
NOLCNV_API int nolcnv_conv_buf_12tocol_par(uint32_t mode, int32_t width, int32_t height,
                                           const uint16_t *frame, void *output,
                                           const cnv_colorlut *colorlut, cnv_runner runner,
                                           void *runner_opaque);
/* The white-balance form cuts the row pairs from row 30 on into bands and
 * adds up their exact integer sums, so its status and factors are
 * nolcnv_whitebalance's for every split and every order. Both passes go
 * through one runner call: each task takes bands from a shared counter,
 * those of the first pass, then those of the second, which wait until the
 * first pass is done (every first-pass band is then being run by some
 * task). Any one task run does all the work left, so a runner that runs
 * only some of the tasks still gives the full result; one that runs none
 * but returns 0 gives CNV_ERR_RUNNER, as does one that hands out an index
 * out of range or twice. On any failure, CNV_ERR_RUNNER included, the
 * three results are untouched. */
NOLCNV_API int nolcnv_whitebalance_par(uint32_t mode, int32_t width, int32_t height,
                                       const uint16_t *frame, const cnv_colorlut *colorlut,
                                       int32_t low_percent, int32_t high_percent, int32_t offset,
                                       int16_t *red_gain, int16_t *green_gain, int16_t *blue_gain,
                                       cnv_runner runner, void *runner_opaque);

/* ---- Instruction sets ------------------------------------------------------
 * Every kernel has a plain C form and may have SSE2, AVX2 and AVX-512 forms
 * that write the same bytes; the library picks the best form the CPU (and
 * its OS) supports. The limit below makes it use a lower one, process-wide,
 * so that an image that comes out wrong can be traced to one set's forms:
 * convert it again under each limit; a set whose image differs from the
 * plain forms' ("scalar") has a faulty form (as dav1d's CPU flags mask and
 * libjpeg-turbo's forced SIMD choices allow). It is never read from the
 * environment. Like the other settings calls it must be serialised by the
 * caller; a conversion already running when it changes may finish in either
 * set, with the same bytes. Start and stop leave it as it is. */

/* Conversions and white balance started from now on use at most the named
 * set: "scalar" (the plain forms only), "sse2", "avx2" (with BMI1) or
 * "avx512" (F, BW, DQ and VL), the names exactly, lower case. A set above
 * the CPU's means the CPU's best; a kernel with no form of the set uses its
 * best form below it (the set is still the one named active). The limit
 * starts at "avx512", which limits nothing.
 * Returns CNV_OK; CNV_ERR_ARG for NULL or any other text, with the limit
 * unchanged. */
NOLCNV_API int nolcnv_set_isa_limit(const char *name);
/* The name of the set the kernels use now: the limit clamped to the CPU's
 * best, one of the four names above. A static string; never NULL. */
NOLCNV_API const char *nolcnv_active_isa(void);

/* ---- Camera frames --------------------------------------------------------
 * A frame as a camera or a driver hands it over: samples in one of the
 * pixel formats below, rows at any stride. nolcnv_convert_frame gives, byte
 * for byte, the image the 16-bit call of the same conversion gives for the
 * frame unpacked: one 16-bit word per sample, width x height words, row 0
 * first, with the Bayer pattern taken from the format.
 *
 * Pixel formats (cnv_frame.pixel_format) go by their GenICam PFNC codes, so
 * that a GenICam buffer's own format code passes straight in, and the MIPI
 * CSI-2 ones by V4L2's fourcc (no PFNC code has a letter in its top byte):
 *  - 8- and 16-bit containers (Mono8 to Mono16, Bayer.. 8 to 16): one byte,
 *    or two bytes little-endian, a sample. The bits above the format's depth
 *    are ignored (a Mono12 word w reads as w & 0x0FFF), so no frame can
 *    index past a table that covers the depth.
 *  - GenICam "p" (Mono10p, Mono12p, Bayer..10p, Bayer..12p): an LSB-first
 *    bit stream, sample i in bits 10i to 10i + 9 (12i to 12i + 11) of the
 *    run, bit k of the run being bit k % 8 of byte k / 8.
 *  - GigE Vision "Packed" (Mono10Packed, Mono12Packed, Bayer..10Packed,
 *    Bayer..12Packed): two samples in three bytes: byte 0 holds the first
 *    sample's high 8 bits, byte 1 its low bits (bits 0-1, or 0-3 for 12-bit
 *    samples) and the second sample's low bits (from bit 4), byte 2 the
 *    second sample's high 8 bits. Byte 1's other bits are ignored.
 *  - MIPI CSI-2 RAW10 (Y10P, S....10P: four samples in five bytes) and RAW12
 *    (Y12P, S....12P: two in three): the high 8 bits of each sample, then
 *    one byte of their low bits, the first sample's lowest. The width must
 *    fill whole groups (a multiple of 4, or of 2).
 * A Bayer format names the colours of row 0's first two sites, then row 1's
 * (BayerRG.., SRGGB..: red, green / green, blue).
 *
 * Rows (cnv_frame.stride): 0, the frame is one continuous run of width x
 * height samples in its packing, so a row may end inside a byte or a group
 * and the next go on in it (as a camera streams an odd-width Mono12p frame).
 * Above 0, row r's samples start at byte r x stride, and stride must hold a
 * packed row: ceil(width x bits / 8) bytes, bits being 8, 16, 10 (p and
 * RAW10) or 12 (p, the two Packed kinds, RAW12) - a GigE Vision Packed row
 * of odd width ends after its last sample's two bytes. The bytes between a
 * row's last sample and the next row are never read; nolcnv_frame_bytes
 * gives how many bytes from data a frame occupies. data needs no alignment.
 * A frame is only read.
 *
 * conversion is a CNV_TO_* code; the grey and pseudo-colour ones take
 * CNV_FLIP and CNV_MIRROR in the low byte, the colour ones nothing. lut is
 * the record the 16-bit call of the conversion takes:
 *   CNV_TO_GREY8/24/32     cnv_bwlut      nolcnv_conv_buf_12to8/24/32
 *   CNV_TO_PSEUDO24/32     cnv_pseudolut  nolcnv_conv_buf_12topseudo
 *   CNV_TO_COLOUR24        cnv_colorlut   nolcnv_conv_buf_12tocol, CNV_COLOR_24
 *                                         (the bilinear demosaic)
 *   CNV_TO_COLOUR32        cnv_colorlut   nolcnv_conv_buf_12tocol, CNV_COLOR_32
 *                                         (one colour per 2x2 cell)
 *   CNV_TO_HQ24/32         cnv_colorlut   nolcnv_conv_buf_12tocol_hq
 * Grey and pseudo-colour conversions read Bayer formats too (the mosaic as
 * grey); the colour ones need a Bayer format, and even sizes as their 16-bit
 * calls do.
 *
 * Image (cnv_image): stride 0, data receives exactly the 16-bit call's image,
 * its row padding included. stride above 0, each row's pixels (width x 1,
 * 3 or 4 bytes) land at data + r x stride and nothing else is written:
 * neither the padding the 16-bit call would write nor the bytes between
 * rows. data needs no alignment and must not overlap the frame or the
 * tables.
 *
 * runner: NULL converts on the calling thread; otherwise the frame is cut
 * into bands of rows as the 16-bit _par form of the conversion cuts it, each
 * band unpacked and converted by its own task, with the bytes of the
 * calling thread's call (see "Row ranges and parallel forms"). The frame is
 * never unpacked as a whole: the grey and pseudo-colour conversions unpack
 * a row (4096 samples of a longer one) at a time into 8 KiB of stack and
 * allocate nothing; the colour conversions keep a window of a few rows in up
 * to 64 KiB of stack a task, and take it from the heap only for frames too
 * wide for that (more than about 5400 samples a row for the interpolating
 * demosaics, 16384 for CNV_TO_COLOUR32). Frames of 16-bit words of 16
 * significant bits, 2-byte aligned with rows a whole number of words apart,
 * are read in place; the grey and pseudo-colour conversions of such frames
 * at any stride, and the colour conversions of such frames back to back
 * into the 16-bit call's own image, run as the 16-bit call runs (large ones
 * stream their image past the caches). Every other call writes its image
 * with ordinary stores.
 *
 * nolcnv_convert_frame returns CNV_OK; CNV_ERR_ARG, with nothing written,
 * for an unknown format or conversion, a nonzero reserved field, a negative
 * width, height or stride, a stride shorter than a packed row, a CSI-2 width
 * that does not fill whole groups, a colour conversion of a mono format or
 * with orientation bits, a negative image stride or one shorter than a row's
 * pixels, a record with a narrow table (wide_index 0) of fewer bits than
 * the format's depth (any channel of a colour record), frame or image sizes
 * beyond what a pointer can span (computed in 64 bits), and any call the
 * 16-bit call refuses; CNV_ERR_NOMEM where a heap window cannot be
 * allocated and CNV_ERR_RUNNER where the runner fails (the image is then
 * undefined).
 * A frame with no samples (width or height 0) converts as the 16-bit call
 * of that size does.
 *
 * nolcnv_whitebalance_frame is nolcnv_whitebalance on the unpacked frame,
 * with the phase of the format's pattern, and its _par form where runner is
 * given: the same status codes and factors, and CNV_ERR_ARG also for a mono
 * format and for the frame and record refusals above (the green record's
 * bits are checked against the depth). A frame of 16-bit words of 16
 * significant bits, 2-byte aligned, with rows back to back or an even
 * number of bytes apart, is read where it lies, allocating nothing. Any
 * other frame takes one allocated 16-bit frame of width x height words
 * (CNV_ERR_NOMEM when it cannot), into which rows 30 and below are
 * unpacked, through the runner where given.
 *
 * nolcnv_frame_bytes writes the bytes a frame occupies from data (0 for a
 * frame with no samples) and returns CNV_OK, or CNV_ERR_ARG, writing
 * nothing, for the frame refusals above.
 *
 * nolcnv_pixel_format_name gives a format's GenICam or V4L2 name
 * ("BayerRG12p", "Mono12Packed", "SRGGB12P", "Y10P", ...), or NULL for a
 * code this library does not read; nolcnv_pixel_format_from_name its code
 * (ASCII letters compared in any case), or 0 for a name it does not know.
 * nolcnv_pixel_format_info writes a format's depth (significant bits of a
 * sample) and filter pattern (CNV_BAYER_*, or -1 for a mono format) and
 * returns CNV_OK, or CNV_ERR_ARG for an unknown code, writing nothing;
 * either pointer may be NULL. */
typedef struct cnv_frame {
  const void *data;      /* the first byte of row 0 */
  int32_t width, height; /* samples per row, rows */
  int64_t stride;        /* bytes from one row's start to the next; 0: one continuous run */
  uint32_t pixel_format; /* a CNV_PF_* code */
  uint32_t reserved;     /* 0 */
} cnv_frame;

typedef struct cnv_image {
  void *data;
  int64_t stride; /* bytes from one row's start to the next; 0: the conversion's own stride */
} cnv_image;

#define CNV_TO_GREY8 0x100
#define CNV_TO_GREY24 0x200
#define CNV_TO_GREY32 0x300
#define CNV_TO_PSEUDO24 0x400
#define CNV_TO_PSEUDO32 0x500
#define CNV_TO_COLOUR24 0x600
#define CNV_TO_COLOUR32 0x700
#define CNV_TO_HQ24 0x800
#define CNV_TO_HQ32 0x900

/* A V4L2 fourcc: four characters, the first in the lowest byte. */
#define CNV_FOURCC(a, b, c, d) \
  ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))

#define CNV_PF_MONO8 0x01080001u
#define CNV_PF_MONO10 0x01100003u
#define CNV_PF_MONO12 0x01100005u
#define CNV_PF_MONO14 0x01100025u
#define CNV_PF_MONO16 0x01100007u
#define CNV_PF_BAYERGR8 0x01080008u
#define CNV_PF_BAYERRG8 0x01080009u
#define CNV_PF_BAYERGB8 0x0108000Au
#define CNV_PF_BAYERBG8 0x0108000Bu
#define CNV_PF_BAYERGR10 0x0110000Cu
#define CNV_PF_BAYERRG10 0x0110000Du
#define CNV_PF_BAYERGB10 0x0110000Eu
#define CNV_PF_BAYERBG10 0x0110000Fu
#define CNV_PF_BAYERGR12 0x01100010u
#define CNV_PF_BAYERRG12 0x01100011u
#define CNV_PF_BAYERGB12 0x01100012u
#define CNV_PF_BAYERBG12 0x01100013u
#define CNV_PF_BAYERGR16 0x0110002Eu
#define CNV_PF_BAYERRG16 0x0110002Fu
#define CNV_PF_BAYERGB16 0x01100030u
#define CNV_PF_BAYERBG16 0x01100031u
#define CNV_PF_MONO10P 0x010A0046u
#define CNV_PF_MONO12P 0x010C0047u
#define CNV_PF_BAYERBG10P 0x010A0052u
#define CNV_PF_BAYERGB10P 0x010A0054u
#define CNV_PF_BAYERGR10P 0x010A0056u
#define CNV_PF_BAYERRG10P 0x010A0058u
#define CNV_PF_BAYERBG12P 0x010C0053u
#define CNV_PF_BAYERGB12P 0x010C0055u
#define CNV_PF_BAYERGR12P 0x010C0057u
#define CNV_PF_BAYERRG12P 0x010C0059u
#define CNV_PF_MONO10PACKED 0x010C0004u
#define CNV_PF_MONO12PACKED 0x010C0006u
#define CNV_PF_BAYERGR10PACKED 0x010C0026u
#define CNV_PF_BAYERRG10PACKED 0x010C0027u
#define CNV_PF_BAYERGB10PACKED 0x010C0028u
#define CNV_PF_BAYERBG10PACKED 0x010C0029u
#define CNV_PF_BAYERGR12PACKED 0x010C002Au
#define CNV_PF_BAYERRG12PACKED 0x010C002Bu
#define CNV_PF_BAYERGB12PACKED 0x010C002Cu
#define CNV_PF_BAYERBG12PACKED 0x010C002Du
#define CNV_PF_Y10P CNV_FOURCC('Y', '1', '0', 'P')
#define CNV_PF_SRGGB10P CNV_FOURCC('p', 'R', 'A', 'A')
#define CNV_PF_SGRBG10P CNV_FOURCC('p', 'g', 'A', 'A')
#define CNV_PF_SGBRG10P CNV_FOURCC('p', 'G', 'A', 'A')
#define CNV_PF_SBGGR10P CNV_FOURCC('p', 'B', 'A', 'A')
#define CNV_PF_Y12P CNV_FOURCC('Y', '1', '2', 'P')
#define CNV_PF_SRGGB12P CNV_FOURCC('p', 'R', 'C', 'C')
#define CNV_PF_SGRBG12P CNV_FOURCC('p', 'g', 'C', 'C')
#define CNV_PF_SGBRG12P CNV_FOURCC('p', 'G', 'C', 'C')
#define CNV_PF_SBGGR12P CNV_FOURCC('p', 'B', 'C', 'C')

NOLCNV_API int nolcnv_convert_frame(uint32_t conversion, const cnv_frame *frame, const void *lut,
                                    const cnv_image *image, cnv_runner runner, void *runner_opaque);
NOLCNV_API int nolcnv_whitebalance_frame(const cnv_frame *frame, const cnv_colorlut *colorlut,
                                         int32_t low_percent, int32_t high_percent, int32_t offset,
                                         int16_t *red_gain, int16_t *green_gain, int16_t *blue_gain,
                                         cnv_runner runner, void *runner_opaque);
NOLCNV_API int nolcnv_frame_bytes(const cnv_frame *frame, uint64_t *bytes);
NOLCNV_API uint32_t nolcnv_pixel_format_from_name(const char *name);
NOLCNV_API const char *nolcnv_pixel_format_name(uint32_t pixel_format);
NOLCNV_API int nolcnv_pixel_format_info(uint32_t pixel_format, int32_t *bits, int32_t *pattern);

#ifdef __cplusplus
}
#endif

#endif /* NOLCNV_H */
