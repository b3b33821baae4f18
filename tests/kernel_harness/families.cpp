/*
 * Builds one table of conversion families and runs a chosen route of it through a single call
 * signature. Small template adapters wrap exported functions of differing signatures as plain
 * function pointers, and make_families joins them with a mode word and a function that sizes the
 * image. make_input derives tables and frame from one seed, and new_frame replaces the frame while
 * keeping the tables. Callers check ok() after make_input, then hand the input to run, which
 * allocates a fresh image, caps the instruction set for the call and collects status, image and
 * factors.
 */
#include "kernel_harness/families.h"

#include <random>

#include "kernel_harness/frames.h"
#include "kernel_harness/isa_list.h"
#include "kernel_harness/orientations.h"

namespace nolcnv_test {
namespace {

// Picks the owner in Input that matches the record type. The primary template has no body, so a
// record type needs its own specialisation before an adapter can use it.
template <typename Record>
const Record* record_of(const Input& in);
template <>
const cnv_bwlut* record_of(const Input& in) {
  return in.grey.p;
}
template <>
const cnv_pseudolut* record_of(const Input& in) {
  return in.pseudo.p;
}
template <>
const cnv_colorlut* record_of(const Input& in) {
  return in.colour.p;
}

// The wrapped function is a template argument, so each instantiation is an ordinary function whose
// address fits Route::call. The factors parameter goes unused, which leaves run's kUnsetFactor
// values in the result.
template <typename Out, typename Record,
          int (*kEntry)(int32_t, int32_t, int32_t, const uint16_t*, Out*, const Record*)>
int entry(const Input& in, int32_t mode, const uint16_t* frame, uint8_t* out, int16_t*) {
  return kEntry(mode, in.width, in.height, frame, reinterpret_cast<Out*>(out),
                record_of<Record>(in));
}

// Drops the mode, since a worker's orientation and format are fixed by which function it is. The
// fixed CNV_OK lets its result be compared with that of an entry point that succeeded.
template <typename Out, typename Record,
          void (*kWorker)(int32_t, int32_t, const uint16_t*, Out*, const Record*)>
int worker(const Input& in, int32_t, const uint16_t* frame, uint8_t* out, int16_t*) {
  kWorker(in.width, in.height, frame, reinterpret_cast<Out*>(out), record_of<Record>(in));
  return CNV_OK;
}

// The entry template cannot take this function: its mode is unsigned, and a function pointer used
// as a template argument must match the signature exactly.
int colour_entry(const Input& in, int32_t mode, const uint16_t* frame, uint8_t* out, int16_t*) {
  return nolcnv_conv_buf_12tocol(static_cast<uint32_t>(mode), in.width, in.height, frame, out,
                                 in.colour.p);
}

// Writes no image. The three results go to factors, and the settings come from in.balance, not
// from the colour record, which stays null for this kind.
int white_balance(const Input& in, int32_t mode, const uint16_t* frame, uint8_t*,
                  int16_t factors[3]) {
  return nolcnv_whitebalance(static_cast<uint32_t>(mode), in.width, in.height, frame, &in.balance,
                             in.low, in.high, in.offset, &factors[0], &factors[1], &factors[2]);
}

// Rounds up to a multiple of four: 15 becomes 16, and 16 stays 16.
std::size_t padded(std::size_t bytes) { return (bytes + 3) & ~std::size_t{3}; }

// Must be tested before a size is cast to size_t, where a negative width would turn into a huge
// count.
bool empty(int32_t width, int32_t height) { return width <= 0 || height <= 0; }

template <int kDepth>
std::size_t grey_image(int32_t, int32_t width, int32_t height) {
  if (empty(width, height)) return 0;
  const std::size_t row = std::size_t(kDepth / 8) * std::size_t(width);
  // Rows of 8 and 24 bits are padded to four bytes; 32-bit rows are multiples of four already. A 5
  // x 3 image at 24 bits has 15-byte rows padded to 16, so 48 bytes. The factors are widened
  // before multiplying, so large frames do not overflow int32_t.
  return (kDepth == 32 ? row : padded(row)) * std::size_t(height);
}

std::size_t pseudo_image(int32_t mode, int32_t width, int32_t height) {
  if (empty(width, height)) return 0;
  const std::size_t w = std::size_t(width);
  // The orientation bits share the mode word with the depth and have to be masked off, or a
  // flipped 32-bit mode would be sized as 24-bit. Width 5 gives 20 bytes a row at 32 bits and 16
  // at 24.
  return ((mode & ~(CNV_FLIP | CNV_MIRROR)) == CNV_PSEUDO_32 ? 4 * w : padded(3 * w)) *
         std::size_t(height);
}

std::size_t colour_image(int32_t mode, int32_t width, int32_t height) {
  if (empty(width, height)) return 0;
  // The format is compared through the low byte of the mode, so the phase or pattern does not
  // affect the size. Unlike the grey and pseudo-colour images, 24-bit rows here carry no padding:
  // width 5 takes 15 bytes.
  return ((mode & 0xFF) == CNV_COLOR_32 ? 4 : 3) * std::size_t(width) * std::size_t(height);
}

std::size_t no_image(int32_t, int32_t, int32_t) { return 0; }

int hq_entry(const Input& in, int32_t mode, const uint16_t* frame, uint8_t* out, int16_t*) {
  return nolcnv_conv_buf_12tocol_hq(static_cast<uint32_t>(mode), in.width, in.height, frame, out,
                                    in.colour.p);
}

// The image as two row ranges, the second first: its upper pair reads rows
// of the first range.
int hq_rows(const Input& in, int32_t mode, const uint16_t* frame, uint8_t* out, int16_t*) {
  // Dividing by four first keeps the split even, so neither range starts in the middle of a row
  // pair. Height 10 gives 4: rows 4 to 9 run first, then rows 0 to 3. Below height 4 the split is
  // 0 and the first call covers the whole image.
  const int32_t split = in.height / 4 * 2;
  const auto m = static_cast<uint32_t>(mode);
  const int lower = nolcnv_conv_buf_12tocol_hq_rows(m, in.width, in.height, frame, out, in.colour.p,
                                                    split, in.height - split);
  const int upper =
      nolcnv_conv_buf_12tocol_hq_rows(m, in.width, in.height, frame, out, in.colour.p, 0, split);
  // Both ranges have run by now; the status of the one called first wins if it failed.
  return lower != CNV_OK ? lower : upper;
}

// A runner that runs the bands last first.
int reversed_runner(void*, uint32_t count, void (*task)(void*, uint32_t), void* opaque) {
  // The test comes before the decrement, so a count of 3 runs tasks 2, 1, 0 and a count of 0 runs
  // none, without the unsigned index being used after it wraps. The tasks run one after another on
  // the calling thread.
  for (uint32_t i = count; i-- > 0;) task(opaque, i);
  return 0;
}

// Going backwards exposes a band that relies on an earlier band having finished. The runner
// ignores its context, hence the null pointer.
int hq_par(const Input& in, int32_t mode, const uint16_t* frame, uint8_t* out, int16_t*) {
  return nolcnv_conv_buf_12tocol_hq_par(static_cast<uint32_t>(mode), in.width, in.height, frame,
                                        out, in.colour.p, reversed_runner, nullptr);
}

using B = cnv_bwlut;
using P = cnv_pseudolut;
using C = cnv_colorlut;

// Per orientation, in the order of kOrientations.
const Route kGrey8Workers[] = {
    {"convert", 1, false, worker<uint8_t, B, convert>},
    {"flip_convert", 1, false, worker<uint8_t, B, flip_convert>},
    {"mirror_convert", 1, false, worker<uint8_t, B, mirror_convert>},
    {"flip_mirror_convert", 1, false, worker<uint8_t, B, flip_mirror_convert>},
};
// The position in the array is the link to the orientation: make_families indexes it with the same
// number as kOrientations, so the two must be reordered together.
const Route kGrey24Workers[] = {
    {"convert_to24", 1, false, worker<uint8_t, B, convert_to24>},
    {"flip_convert_to24", 1, false, worker<uint8_t, B, flip_convert_to24>},
    {"mirror_convert_to24", 1, false, worker<uint8_t, B, mirror_convert_to24>},
    {"flip_mirror_convert_to24", 1, false, worker<uint8_t, B, flip_mirror_convert_to24>},
};
// These workers write whole 32-bit words. The image is a byte vector, whose heap storage is
// aligned well enough for that.
const Route kGrey32Workers[] = {
    {"convert_to32", 1, false, worker<uint32_t, B, convert_to32>},
    {"flip_convert_to32", 1, false, worker<uint32_t, B, flip_convert_to32>},
    {"mirror_convert_to32", 1, false, worker<uint32_t, B, mirror_convert_to32>},
    {"flip_mirror_convert_to32", 1, false, worker<uint32_t, B, flip_mirror_convert_to32>},
};
const Route kPseudo24Workers[] = {
    {"pseudo_bmp24", 1, false, worker<uint8_t, P, pseudo_bmp24>},
    {"flip_pseudo_bmp24", 1, false, worker<uint8_t, P, flip_pseudo_bmp24>},
    {"mirror_pseudo_bmp24", 1, false, worker<uint8_t, P, mirror_pseudo_bmp24>},
    {"flip_mirror_pseudo_bmp24", 1, false, worker<uint8_t, P, flip_mirror_pseudo_bmp24>},
};
const Route kPseudo32Workers[] = {
    {"pseudo_bmp32", 1, false, worker<uint32_t, P, pseudo_bmp32>},
    {"flip_pseudo_bmp32", 1, false, worker<uint32_t, P, flip_pseudo_bmp32>},
    {"mirror_pseudo_bmp32", 1, false, worker<uint32_t, P, mirror_pseudo_bmp32>},
    {"flip_mirror_pseudo_bmp32", 1, false, worker<uint32_t, P, flip_mirror_pseudo_bmp32>},
};

const Route kGrey8 = {"nolcnv_conv_buf_12to8", 1, true, entry<uint8_t, B, nolcnv_conv_buf_12to8>};
const Route kGrey8Ex = {"nolcnv_conv_buf_12to8_ex", 1, true,
                        entry<uint8_t, B, nolcnv_conv_buf_12to8_ex>};
const Route kGrey24 = {"nolcnv_conv_buf_12to24", 1, true,
                       entry<uint8_t, B, nolcnv_conv_buf_12to24>};
const Route kGrey32 = {"nolcnv_conv_buf_12to32", 1, true,
                       entry<uint32_t, B, nolcnv_conv_buf_12to32>};
// Out is void because one function writes both depths, chosen by the mode word.
const Route kPseudo = {"nolcnv_conv_buf_12topseudo", 1, true,
                       entry<void, P, nolcnv_conv_buf_12topseudo>};
const Route kPseudoEx = {"nolcnv_conv_buf_12topseudo_ex", 1, true,
                         entry<void, P, nolcnv_conv_buf_12topseudo_ex>};
// The 24-bit colour image interpolates, which takes two cells each way.
const Route kColour24 = {"nolcnv_conv_buf_12tocol", 4, true, colour_entry};
const Route kColour32 = {"nolcnv_conv_buf_12tocol", 2, true, colour_entry};

// Adds the families in a fixed order: grey, pseudo-colour, the single Bayer kernels, colour by
// phase, the hq patterns, then white balance. Names must stay unique, because find_family returns
// the first match.
std::vector<Family> make_families() {
  std::vector<Family> out;
  const struct {
    const char* name;
    std::vector<Route> entries;
    const Route* workers;
    std::size_t (*image)(int32_t, int32_t, int32_t);
  } greys[] = {
      {"grey8", {kGrey8, kGrey8Ex}, kGrey8Workers, grey_image<8>},
      {"grey24", {kGrey24}, kGrey24Workers, grey_image<24>},
      {"grey32", {kGrey32}, kGrey32Workers, grey_image<32>},
  };
  for (const auto& g : greys)
    for (int o = 0; o < 4; ++o) {
      // A copy, so that one orientation's worker does not end up in the next family's list. The
      // entries go in first, which keeps the public function at routes[0]; grey8 ends with three
      // routes, grey24 and grey32 with two.
      std::vector<Route> routes = g.entries;
      routes.push_back(g.workers[o]);
      out.push_back({std::string(g.name) + "/" + kOrientations[o].name, Kind::kGrey,
                     kOrientations[o].bits, routes, g.image});
    }
  for (const int32_t depth : {CNV_PSEUDO_24, CNV_PSEUDO_32})
    for (int o = 0; o < 4; ++o) {
      // Both depths share the two entry points, which learn the depth from the mode; the worker
      // array and the name depend on it here.
      const bool is24 = depth == CNV_PSEUDO_24;
      out.push_back({std::string(is24 ? "pseudo24/" : "pseudo32/") + kOrientations[o].name,
                     Kind::kPseudo,
                     depth | kOrientations[o].bits,
                     {kPseudo, kPseudoEx, (is24 ? kPseudo24Workers : kPseudo32Workers)[o]},
                     pseudo_image});
    }
  // Family::mode is signed while the colour functions take an unsigned word; the adapters cast it
  // back.
  const auto mode24 = static_cast<int32_t>(CNV_COLOR_MODE(CNV_COLOR_24, 0));
  const auto mode32 = static_cast<int32_t>(CNV_COLOR_MODE(CNV_COLOR_32, 0));
  // This family and the next two hold a single worker, so routes[0] has entry false here and the
  // mode serves to size the image.
  out.push_back({"bayer24",
                 Kind::kColour,
                 mode24,
                 {{"normal_bmp24_red", 4, false, worker<uint8_t, C, normal_bmp24_red>}},
                 colour_image});
  out.push_back({"bayer32",
                 Kind::kColour,
                 mode32,
                 {{"c_normal_bmp32_red", 4, false, worker<uint32_t, C, c_normal_bmp32_red>}},
                 colour_image});
  // Same mode and image size as bayer32 but another kernel, which accepts frames down to 2 x 2
  // where bayer32 needs 4 x 4.
  out.push_back({"block32",
                 Kind::kColour,
                 mode32,
                 {{"normal_bmp32_red", 2, false, worker<uint32_t, C, normal_bmp32_red>}},
                 colour_image});
  for (const uint32_t format : {uint32_t{CNV_COLOR_24}, uint32_t{CNV_COLOR_32}})
    for (int phase = 0; phase < 4; ++phase) {
      const bool is24 = format == CNV_COLOR_24;
      out.push_back({std::string(is24 ? "colour24" : "colour32") + "/phase" + std::to_string(phase),
                     Kind::kColour,
                     static_cast<int32_t>(CNV_COLOR_MODE(format, phase)),
                     {is24 ? kColour24 : kColour32},
                     colour_image});
    }
  // Indexed by the CNV_BAYER_* value, so the order of the names must follow those constants.
  const char* const patterns[] = {"rggb", "grbg", "gbrg", "bggr"};
  // The three routes cover the same image in different ways: in one call, as two row ranges, and
  // as bands handed to a runner.
  for (const uint32_t format : {uint32_t{CNV_COLOR_24}, uint32_t{CNV_COLOR_32}})
    for (uint32_t pattern = CNV_BAYER_RGGB; pattern <= CNV_BAYER_BGGR; ++pattern)
      out.push_back({std::string(format == CNV_COLOR_24 ? "hq24/" : "hq32/") + patterns[pattern],
                     Kind::kColour,
                     static_cast<int32_t>(CNV_COLOR_MODE(format, pattern)),
                     {{"nolcnv_conv_buf_12tocol_hq", 2, true, hq_entry},
                      {"nolcnv_conv_buf_12tocol_hq_rows", 2, true, hq_rows},
                      {"nolcnv_conv_buf_12tocol_hq_par", 2, true, hq_par}},
                     colour_image});
  out.push_back({"whitebalance",
                 Kind::kWhiteBalance,
                 0,
                 {{"nolcnv_whitebalance", 1, true, white_balance}},
                 no_image});
  return out;
}

}  // namespace

const cnv_bwlut* Input::tone() const {
  if (grey.p) return grey.p;
  if (pseudo.p) return &pseudo.p->lut;
  if (colour.p) return &colour.p->green;
  return nullptr;
}

const std::vector<Family>& families() {
  // Built on the first call, and just once even with several threads. The table is never changed
  // afterwards, so pointers to its elements stay valid until the program exits.
  static const std::vector<Family> table = make_families();
  return table;
}

// Matches the full name, such as "grey24/flip", and returns null for an unknown one.
const Family* find_family(std::string_view name) {
  for (const Family& f : families())
    if (f.name == name) return &f;
  return nullptr;
}

std::vector<const Family*> families_of(Kind kind) {
  std::vector<const Family*> out;
  for (const Family& f : families())
    if (f.kind == kind) out.push_back(&f);
  return out;
}

void new_frame(Input& in, int32_t width, int32_t height, uint32_t seed) {
  in.width = width;
  in.height = height;
  // No tone table means white balance, which needs a scene with plausible colour ratios and not
  // uniform noise.
  if (!in.tone()) {
    in.frame = balanced_scene(width, height, seed);
    return;
  }
  std::mt19937 rng(seed);
  // The entry count is the exclusive limit, so the largest sample is the table's last index.
  in.frame = random_frame(rng, width, height, entry_count(*in.tone()));
}

Input make_input(Kind kind, const Setup& s) {
  Input in;
  // One generator feeds the tables and then the frame seed. Changing the order or number of draws
  // changes the input that a given seed produces.
  std::mt19937 rng(s.seed);
  const int32_t flags = s.wide ? CNV_FLAG_WIDE_INDEX : 0;
  switch (kind) {
    case Kind::kGrey:
      // The owner takes the new record. If creation returned null, ok() stays false and the tables
      // are not filled.
      in.grey = BwOwner(create_bwlut(s.bits, 0, 255, flags));
      if (in.grey.p) randomise(rng, *in.grey.p);
      break;
    case Kind::kPseudo:
      in.pseudo = PseudoOwner(create_pseudolut(s.bits, 0, 255, flags));
      if (in.pseudo.p) randomise(rng, *in.pseudo.p);
      break;
    case Kind::kColour:
      in.colour = ColorOwner(create_colorlut(s.bits, 0, 255, flags));
      if (in.colour.p) hash_tables(*in.colour.p);
      break;
    case Kind::kWhiteBalance:
      // There is no record to create here; a nonzero depth is what makes ok() true for this kind.
      in.balance.green.bits = s.bits;
      in.balance.green.wide_index = s.wide ? 1 : 0;
      break;
  }
  // Skipped for a refused record, which leaves the frame empty and its size 0 x 0.
  if (in.ok()) new_frame(in, s.width, s.height, static_cast<uint32_t>(rng()));
  return in;
}

Result run(const Family& f, const Route& r, const Input& in, nolcnv::Isa isa, int32_t mode) {
  Result res;
  // Sized from the mode passed in, which may differ from f.mode. Zero filling gives bytes the
  // kernel leaves alone, such as row padding, the same value in every run.
  res.image.assign(f.image_bytes(mode, in.width, in.height), 0);
  int16_t factors[3] = {kUnsetFactor, kUnsetFactor, kUnsetFactor};
  {
    // The inner block lifts the cap as soon as the call returns.
    const IsaCap cap(isa);
    res.status = r.call(in, mode, in.frame.data(), res.image.data(), factors);
  }
  res.red = factors[0];
  res.green = factors[1];
  res.blue = factors[2];
  return res;
}

}  // namespace nolcnv_test
