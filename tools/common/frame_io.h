// Raw frames from files: headerless 16-bit samples, samples in a camera's
// pixel format (Mono12p and the rest of CNV_PF_*), binary PGM, 16-bit
// greyscale TIFF and greyscale PNG.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nolcnv_tools {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> samples;  // width x height, row 0 first
  int bits = 0;                   // significant bits the file declares (PGM maxval), 0: unknown
};

struct RawGeometry {
  int width = 0;  // 0: not given
  int height = 0;
  long long offset = 0;  // bytes skipped before the samples (raw inputs)
  // Raw samples in this pixel format (a CNV_PF_* code); 0: 16-bit words.
  uint32_t pixel_format = 0;
  bool packed12 = false;    // Mono12p, when no pixel_format is given
  bool big_endian = false;  // 16-bit raw samples, most significant byte first
  long long stride = 0;     // bytes from one raw row to the next, 0: one continuous run
  // The page of a multi-page TIFF, from 1; 0: the file must have one page.
  // Any other input has page 1 only.
  int page = 0;
};

enum class InputKind { raw16, packed, pgm, tiff, png };

// "-" as an input name: standard input, PGM when it starts with the P5
// magic, raw otherwise.
inline constexpr const char* kStandardInput = "-";

// .pgm/.pnm -> PGM, .tif/.tiff -> TIFF, .png -> PNG, otherwise raw (packed
// with a pixel format or packed12).
InputKind input_kind(const std::string& path, const RawGeometry& geometry);

// What reading a frame will cost, known from its header before a sample is
// read or room for one allocated.
struct FrameClaim {
  int width = 0;
  int height = 0;
  // Bytes read from a pipe or device to get the frame (offset, samples and
  // row padding); 0 for a regular file, whose size was checked already.
  uint64_t stream_bytes = 0;
  // Bytes the reader holds besides the frame while it reads: its own
  // buffers and its decoder's (a TIFF strip, an interlaced PNG's image).
  uint64_t reader_bytes = 0;
  // The frame is kept in its pixel format (read_input's keep_sent): it
  // takes sent_frame_bytes, not frame_bytes.
  bool sent = false;
};

// The frame's samples in memory.
inline uint64_t frame_bytes(int width, int height) {
  return 2 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
}

// Called once the claim is known, before a sample is read or room for them
// allocated; it may throw to refuse the frame. The reader then allocates
// frame_bytes once and reader_bytes at most, whatever the input holds.
using SizeCheck = std::function<void(const FrameClaim& claim)>;

// Throws ToolError (status 2) naming the file and what was expected.
Frame read_frame(const std::string& path, const RawGeometry& geometry,
                 const SizeCheck& check_size = {});

bool tiff_supported();

// Pages the input holds: a TIFF's directories, 1 for anything else and for
// a file that cannot be read as a TIFF (reading it says why).
int page_count(const std::string& path, const RawGeometry& geometry);

// Mono12p: two samples in three bytes; an odd last sample takes two bytes.
size_t packed12_bytes(size_t samples);
void unpack12(const uint8_t* in, size_t samples, uint16_t* out);

// How a pixel format lays its samples out, read here from the formats'
// definitions (GenICam PFNC, GigE Vision, MIPI CSI-2 as V4L2 names them).
struct Packing {
  enum Kind {
    u8,           // one byte a sample
    u16le,        // two bytes, little-endian
    lsb_stream,   // GenICam "p": sample i in bits bits*i.. of an LSB-first run
    gige_packed,  // two samples in three bytes: high byte, both low parts, high byte
    csi2,         // MIPI RAW10/RAW12: the high bytes of a group, then their low bits
  } kind;
  int bits;          // bits a sample occupies in the run: 8, 16, 10 or 12
  int depth;         // significant bits: those above are ignored
  int group;         // samples of a group that starts on a byte (CSI-2: the width's unit)
  const char* name;  // the format's GenICam or V4L2 name, for messages
};
// Packing of a CNV_PF_* code; nullopt for any other.
std::optional<Packing> packing_of(uint32_t pixel_format);
// The format geometry reads: pixel_format, else Mono12p for packed12, else 0.
uint32_t raw_pixel_format(const RawGeometry& geometry);
// Bytes a run of `samples` takes from a group's start (whole groups for
// CSI-2: a partial one counts whole).
uint64_t packed_bytes(const Packing& p, uint64_t samples);
// Decodes count samples of the run at `run`, from sample `first` on (a
// multiple of p.group). Reads only the bytes those samples occupy.
void unpack(const Packing& p, const uint8_t* run, uint64_t first, size_t count, uint16_t* out);

// A raw frame kept in its pixel format: rows of packed bytes back to back
// (stride the bytes of a packed row), or one continuous run (stride 0).
struct SentFrame {
  int width = 0;
  int height = 0;
  int64_t stride = 0;
  uint32_t pixel_format = 0;
  std::vector<uint8_t> bytes;
};
// The bytes a raw frame of this geometry is kept in (its rows' padding
// left out).
uint64_t sent_frame_bytes(const RawGeometry& geometry);
// A frame read: 16-bit words, or with keep_sent a raw input in a pixel
// format (or packed12) as it is, in sent (words then empty).
struct Input {
  Frame words;
  std::optional<SentFrame> sent;
};
// read_frame, keeping a raw input in a pixel format as sent when asked.
Input read_input(const std::string& path, const RawGeometry& geometry, const SizeCheck& check_size,
                 bool keep_sent);

}  // namespace nolcnv_tools
