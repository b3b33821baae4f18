/*
 * Runs one packed-row form and the plain path over the same samples and describes the first
 * difference as text. compare_packed_row writes the call's description, then picks the
 * compare_pixel instantiation for the row kind. That function computes the expected row, prepares
 * the form's arguments and tables, calls it on guarded memory, and checks the canaries, the source
 * bytes and finally the pixels. An empty string means a match; callers can ask has_packed_form
 * beforehand whether the forms exist.
 */
#include "kernel_harness/packed_compare.h"

#include <cstring>
#include <sstream>

#include "core/streaming.h"
#include "frame/packed_rows.h"
#include "frame/unpack.h"
#include "kernel_harness/isa_list.h"
#include "kernel_harness/large_calls.h"
#include "render/pixel_writers.h"
#include "render/row_render.h"

namespace nolcnv_test {

namespace {

using nolcnv::RowKind;
using nolcnv::frame::Packing;

constexpr uint8_t kCanary = 0xA5;
constexpr std::size_t kCanaryBytes = 64;

// Indexed by the numeric value of RowKind, so the order must follow that enum.
const char* const kKindNames[] = {"grey8", "grey24", "grey32", "pseudo24", "pseudo32"};

template <class Pixel>
const typename Pixel::Record* record_of(const Input& in) {
  if constexpr (Pixel::kPaletted)
    return in.pseudo.p;
  else
    return in.grey.p;
}

// Returns early with a message when the call cannot be set up, so a missing record, form or colour
// table counts as a failure and not as a match.
template <class Pixel>
std::string compare_pixel(nolcnv::Isa isa, const PackedRowCall& c, const Input& in,
                          const std::vector<uint8_t>& bytes, std::ostringstream& where) {
  using nolcnv::frame::PackedArgs;
  const auto* record = record_of<Pixel>(in);
  if (!record) return where.str() + "no record of the row's kind";
  const std::size_t n = c.n;
  const std::size_t size = nolcnv::frame::run_bytes(c.packing, n);
  if (bytes.size() < size) return where.str() + "fewer bytes than the samples occupy";
  // Depth 12 gives 0x0FFF. The shift is done in 32 bits so that depth 16 still yields 0xFFFF.
  const auto mask = static_cast<uint16_t>((uint32_t{1} << c.depth) - 1);
  const std::size_t row_bytes = n * Pixel::kBytes;

  // With Edge::After the last byte of the run touches the guard page whatever the lead is. With
  // Edge::Before the lead bytes lie between the page and the run, so the run touches the page when
  // lead is 0.
  GuardedBuffer run(c.lead + size, c.edge);
  std::memset(run.data(), kCanary, c.lead);
  std::memcpy(run.data() + c.lead, bytes.data(), size);
  const uint8_t* src = run.data() + c.lead;

  // The plain path: the plain unpack, then the plain row, padding left out.
  std::vector<uint16_t> words(n);
  nolcnv::frame::plain_unpack(c.packing)(src, 0, n, mask, words.data());
  std::vector<uint8_t> plain(row_bytes);
  const auto width = static_cast<int32_t>(n);
  const nolcnv::RowPlaces unpadded{0, row_bytes};
  // The orientation is a template argument of render_rows, so the run-time flag has to choose
  // between two instantiations.
  if (c.mirrored)
    nolcnv::render_rows<Pixel, CNV_MIRROR>(width, 1, words.data(), plain.data(), record, {0, 1},
                                           unpadded);
  else
    nolcnv::render_rows<Pixel, CNV_NORMAL>(width, 1, words.data(), plain.data(), record, {0, 1},
                                           unpadded);

  // The form's arguments as a frame's call makes them; its colour table
  // built on every call, then taken away where this one has none.
  const nolcnv::frame::PackedRows& rows =
      nolcnv::frame::packed_rows_table().forms(isa).of(c.packing, Pixel::kKind);
  const nolcnv::frame::PackedRow form =
      c.mirrored ? (c.streaming ? rows.mirrored_streaming : rows.mirrored)
                 : (c.streaming ? rows.forward_streaming : rows.forward);
  if (!form) return where.str() + "the set has no such form";
  // Has to exist before the FastCall below is constructed, since it sets the pixel threshold for
  // the colour table to zero. The old threshold returns when the function ends.
  const ColourTableEverywhere table;
  const nolcnv::FastCall<Pixel> call(width, 1, *record, nolcnv::render_table().forms(isa),
                                     c.mirrored);
  PackedArgs args{call.args, nullptr, nullptr, mask};
  if (!c.colour_table) {
    args.fast.colours = nullptr;
    args.fast.colour_entries = 0;
  } else if (!args.fast.colours) {
    // Without this, a call meant to exercise the colour table could pass while running without
    // one.
    return where.str() + "the call built no colour table";
  }
  alignas(64) uint8_t rotated_table[nolcnv::frame::kRotatedEntries];
  alignas(64) uint32_t rotated_colours[nolcnv::frame::kRotatedEntries];
  // Such a packing indexes its tables with rotated samples, so each table is permuted to match:
  // entry i receives the tone of unrotated(i). At depth 12 that fills 4096 entries.
  if (nolcnv::frame::reads_rotated(c.packing)) {
    const uint32_t entries = uint32_t{1} << c.depth;
    for (uint32_t i = 0; i < entries; ++i)
      rotated_table[i] = args.fast.table[nolcnv::frame::unrotated(i, c.depth)];
    args.rotated_table = rotated_table;
    // The colours are permuted only if they cover every sample value; otherwise rotated_colours
    // stays null.
    if (args.fast.colours && args.fast.colour_entries >= entries) {
      for (uint32_t i = 0; i < entries; ++i)
        rotated_colours[i] = args.fast.colours[nolcnv::frame::unrotated(i, c.depth)];
      args.rotated_colours = rotated_colours;
    }
  }

  // The row between canaries, its start `misalign` past a cache line.
  GuardedBuffer out(2 * kCanaryBytes + c.misalign + row_bytes, GuardedBuffer::Edge::Before);
  std::memset(out.data(), kCanary, out.size());
  uint8_t* const row = out.data() + kCanaryBytes + c.misalign;
  // A mirrored form is given the end of the row, one byte past its last pixel, in place of the
  // start.
  form(src, c.mirrored ? row + row_bytes : row, n, args);
  if (c.streaming) nolcnv::stream_fence();

  for (uint8_t* p = out.data(); p < row; ++p)
    if (*p != kCanary)
      return where.str() + "wrote byte " + std::to_string(row - p) + " before the row";
  for (std::size_t i = row_bytes; row + i < out.data() + out.size(); ++i)
    if (row[i] != kCanary)
      return where.str() + "wrote byte " + std::to_string(i - row_bytes) + " after the row";
  // The run lies in writable memory, so a stray store into it would not fault and has to be found
  // by comparison.
  if (std::memcmp(src, bytes.data(), size) != 0) return where.str() + "wrote the frame";
  for (std::size_t b = 0; b < row_bytes; ++b)
    if (row[b] != plain[b]) {
      const std::size_t x = b / Pixel::kBytes;
      // Turns an output pixel back into its source sample. With 64 mirrored 24-bit pixels, byte 7
      // is in pixel 2, which came from sample 61.
      const std::size_t sample = c.mirrored ? n - 1 - x : x;
      where << "byte " << b << " (pixel " << x << ", sample " << sample << ", word "
            << words[sample] << ") is " << int(row[b]) << ", the plain path's " << int(plain[b]);
      return where.str();
    }
  return {};
}

}  // namespace

// True only if all four variants exist, so a caller need not ask again per direction or streaming.
bool has_packed_form(nolcnv::Isa isa, Packing packing, RowKind kind) {
  const auto& r = nolcnv::frame::packed_rows_table().forms(isa).of(packing, kind);
  return r.forward && r.mirrored && r.forward_streaming && r.mirrored_streaming;
}

std::string compare_packed_row(nolcnv::Isa isa, const PackedRowCall& c, const Input& in,
                               const std::vector<uint8_t>& bytes) {
  // Written before the call so that each failure message begins with the full setup. It reads
  // in.tone(), so the input must hold a record of some kind.
  std::ostringstream where;
  where << isa_name(isa) << ", packing " << int(c.packing) << " of " << c.depth << " bits, "
        << kKindNames[static_cast<int>(c.kind)] << (c.mirrored ? " mirrored" : " forward")
        << (c.streaming ? " streaming" : "") << (c.colour_table ? ", colour table" : "")
        << ", record of " << in.tone()->bits << " bits" << (in.tone()->wide_index ? " wide" : "")
        << ", " << c.n << " samples, run "
        << (c.edge == GuardedBuffer::Edge::After ? "against the page after" : "after the page")
        << " with " << c.lead << " bytes before it, row " << c.misalign << " past a line: ";
  switch (c.kind) {
    case RowKind::kGrey8: return compare_pixel<nolcnv::Grey8>(isa, c, in, bytes, where);
    case RowKind::kGrey24: return compare_pixel<nolcnv::Grey24>(isa, c, in, bytes, where);
    case RowKind::kGrey32: return compare_pixel<nolcnv::Grey32>(isa, c, in, bytes, where);
    case RowKind::kPseudo24: return compare_pixel<nolcnv::Pseudo24>(isa, c, in, bytes, where);
    // Leaves the switch for the return below, which gives the function a result on every path
    // while the switch still names each kind.
    case RowKind::kPseudo32: break;
  }
  return compare_pixel<nolcnv::Pseudo32>(isa, c, in, bytes, where);
}

}  // namespace nolcnv_test
