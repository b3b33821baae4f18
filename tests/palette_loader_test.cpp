// Palette files: the four formats, the text rules, and that every failure
// leaves the record exactly as it was, with the file closed and nothing
// leaked.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nolcnv.h"
#include "support/heap_harness.h"

namespace {

using nolcnv_test::HeapHarness;

constexpr int kEntries = CNV_PALETTE_ENTRIES;
constexpr int kValues = CNV_PALETTE_VALUES;

// Entries 0-255 of red, then green, then blue.
using Palette = std::array<uint8_t, 3 * kEntries>;

// The record's bytes and all three palette buffers whole, so that a load that
// touched anything besides entries 0-255 would show.
struct RecordImage {
  cnv_pseudolut record;
  std::array<std::array<uint8_t, CNV_PALETTE_BUFFER_SIZE>, 3> buffers;
};

// The record's bytes include its table pointers, so a load that swapped in a new buffer would
// differ here even if the contents were equal.
bool same_image(const RecordImage& a, const RecordImage& b) {
  return std::memcmp(&a.record, &b.record, sizeof a.record) == 0 && a.buffers == b.buffers;
}

// Gives the record back through del_pseudolut. unique_ptr does not call it for a null pointer, as
// when create_pseudolut fails in SetUp.
struct RecordDeleter {
  void operator()(cnv_pseudolut* r) const { del_pseudolut(r); }
};
using Record = std::unique_ptr<cnv_pseudolut, RecordDeleter>;

// Counts the entries of /proc/self/fd. The result includes ".", ".." and the descriptor that
// opendir itself holds, the same surplus at every call, so only the difference between two calls
// means anything. It is -1 if the directory cannot be opened.
int open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

// The layout of the two RGB formats: value 3i is red i, 3i + 1 is green i and 3i + 2 is blue i, so
// value 301 becomes green 100, at p[356]. v must hold at least 768 values; later ones are ignored.
Palette interleaved(const std::vector<uint8_t>& v) {
  Palette p{};
  for (int i = 0; i < kEntries; ++i) {
    p[i] = v[3 * i];
    p[kEntries + i] = v[3 * i + 1];
    p[2 * kEntries + i] = v[3 * i + 2];
  }
  return p;
}

// The layout of the two plane formats is already that of Palette, 256 reds, then greens, then
// blues, so a straight copy does. As in interleaved(), v must hold at least 768 values.
Palette planar(const std::vector<uint8_t>& v) {
  Palette p{};
  std::copy(v.begin(), v.begin() + kValues, p.begin());
  return p;
}

bool is_planar(int format) {
  return format == CNV_PALETTE_BINARY_PLANES || format == CNV_PALETTE_TEXT_PLANES;
}

Palette expected_palette(int format, const std::vector<uint8_t>& values) {
  return is_planar(format) ? planar(values) : interleaved(values);
}

// A value sequence whose every entry differs from its neighbours and from
// the preset palette, so a misplaced byte shows.
std::vector<uint8_t> sample_values(int count) {
  std::vector<uint8_t> v(count);
  // The cast reduces modulo 256: k = 0, 1, 2 give 3, 10, 17, and k = 37 wraps from 262 to 6.
  for (int k = 0; k < count; ++k) v[k] = static_cast<uint8_t>(k * 7 + 3);
  return v;
}

std::string binary_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// count decimal values, three to a line, the given separator between values
// and the given line end.
std::string text_of(const std::vector<uint8_t>& v, const std::string& sep = ",",
                    const std::string& eol = "\r\n") {
  std::string s;
  for (std::size_t k = 0; k < v.size(); ++k) {
    s += std::to_string(v[k]);
    // The line end takes the place of the separator after every third value. A count that is no
    // multiple of three therefore ends in a separator: 767 values leave a trailing comma and no
    // line end.
    s += (k % 3 == 2) ? eol : sep;
  }
  return s;
}

// One token to a line, copied as it stands, so that tokens which are not plain numbers can be
// tested.
std::string text_of_tokens(const std::vector<std::string>& tokens) {
  std::string s;
  for (const auto& t : tokens) s += t + "\r\n";
  return s;
}

using Loader = int (*)(cnv_pseudolut*, int32_t, const char*);

// Gives each test a directory of its own and a fresh 12-bit record with a known palette. A test
// usually writes a file with write(), passes it to load(), which also checks for side effects, and
// then compares palette() with the expected values.
class PaletteLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and the
    // directory's name is read back from it.
    char pattern[] = "/tmp/nolcnv-palette-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    record_.reset(create_pseudolut(12, 0, 255, 0));
    ASSERT_NE(record_, nullptr);
    // A preset no test file reproduces by accident.
    for (int i = 0; i < kEntries; ++i) {
      record_->red[i] = static_cast<uint8_t>(0xA5 ^ i);
      record_->green[i] = static_cast<uint8_t>(0x3C + 5 * i);
      record_->blue[i] = static_cast<uint8_t>(255 - i);
    }
  }
  // The error_code overload reports a failed removal without throwing. If mkdtemp failed, dir_ is
  // still empty and nothing is removed. The record is freed later, by the destructor of record_.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The string is written by its length, zero bytes included. The stream is a temporary, so the
  // file is flushed and closed before the path is returned. Writing to a name again replaces the
  // old contents, which lets the loops below reuse one name.
  std::string write(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  // Copying the struct alone would copy only the pointers to the tables, and the snapshot would
  // then follow any later change. The three buffers are therefore copied as well, at their full
  // size and not just the 256 entries in use.
  RecordImage image() const {
    RecordImage im{};
    im.record = *record_;
    std::memcpy(im.buffers[0].data(), record_->red, CNV_PALETTE_BUFFER_SIZE);
    std::memcpy(im.buffers[1].data(), record_->green, CNV_PALETTE_BUFFER_SIZE);
    std::memcpy(im.buffers[2].data(), record_->blue, CNV_PALETTE_BUFFER_SIZE);
    return im;
  }

  Palette palette() const {
    Palette p{};
    std::memcpy(p.data(), record_->red, kEntries);
    std::memcpy(p.data() + kEntries, record_->green, kEntries);
    std::memcpy(p.data() + 2 * kEntries, record_->blue, kEntries);
    return p;
  }

  // Loads and checks what holds after every call: nothing leaked, no
  // descriptor left open; after a failure the record is as it was, after a
  // success only entries 0-255 of the three tables have changed.
  int load(int32_t format, const std::string& path, Loader loader = nolcnv_load_pseudo_lut_) {
    const RecordImage before = image();
    const int fds = open_descriptors();
    int status;
    {
      // The harness surrounds the loader call alone, so that what opendir allocates in
      // open_descriptors() is not counted. live() has to be read before the harness goes out of
      // scope.
      HeapHarness heap;
      status = loader(record_.get(), format, path.c_str());
      EXPECT_EQ(heap.live(), 0u);
    }
    EXPECT_EQ(open_descriptors(), fds);
    RecordImage after = image();
    if (status != CNV_OK) {
      EXPECT_TRUE(same_image(before, after)) << "a failed load changed the record";
    } else {
      // Undoes the permitted change by putting the old entries 0-255 back into the new image.
      // Whatever still differs, in the record or beyond entry 255, is something the load should
      // have left alone.
      for (int c = 0; c < 3; ++c)
        std::memcpy(after.buffers[c].data(), before.buffers[c].data(), kEntries);
      EXPECT_TRUE(same_image(before, after)) << "a load changed more than the palette";
    }
    return status;
  }

  // The path has no trailing slash, so callers add "/" themselves.
  std::string dir_;
  Record record_;
};

// ---- Binary formats ------------------------------------------------------

struct BinaryCase {
  int format;
  int bytes;
  int status;
};

// A short binary file gives CNV_ERR_FILE, whereas a text with too few values gives CNV_ERR_ARG.
// One record serves all the cases: load() takes a new snapshot at each call, so a failure that
// follows a success must keep the palette just loaded.
TEST_F(PaletteLoader, BinaryNeedsAtLeast768BytesAndIgnoresTheRest) {
  const BinaryCase cases[] = {
      {CNV_PALETTE_BINARY_RGB, 0, CNV_ERR_FILE},      {CNV_PALETTE_BINARY_RGB, 767, CNV_ERR_FILE},
      {CNV_PALETTE_BINARY_RGB, 768, CNV_OK},          {CNV_PALETTE_BINARY_RGB, 769, CNV_OK},
      {CNV_PALETTE_BINARY_RGB, 5000, CNV_OK},         {CNV_PALETTE_BINARY_PLANES, 0, CNV_ERR_FILE},
      {CNV_PALETTE_BINARY_PLANES, 767, CNV_ERR_FILE}, {CNV_PALETTE_BINARY_PLANES, 768, CNV_OK},
      {CNV_PALETTE_BINARY_PLANES, 769, CNV_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + ", " + std::to_string(c.bytes) + " bytes");
    const auto values = sample_values(c.bytes);
    const auto path = write("palette.bin", binary_of(values));
    ASSERT_EQ(load(c.format, path), c.status);
    if (c.status == CNV_OK) {
      EXPECT_EQ(palette(), expected_palette(c.format, values));
    }
  }
}

// Value 256 tells the layouts apart: it is green 85 when interleaved (256 = 3 * 85 + 1) but green
// 0 in planes. Value 767 is blue 255 in both, since 3 * 255 + 2 = 2 * 256 + 255.
TEST_F(PaletteLoader, SameBytesReadInterleavedOrPlanar) {
  const auto values = sample_values(kValues);
  const auto path = write("palette.bin", binary_of(values));

  ASSERT_EQ(load(CNV_PALETTE_BINARY_RGB, path), CNV_OK);
  EXPECT_EQ(record_->red[0], values[0]);
  EXPECT_EQ(record_->green[0], values[1]);
  EXPECT_EQ(record_->blue[0], values[2]);
  EXPECT_EQ(record_->red[1], values[3]);
  EXPECT_EQ(record_->blue[255], values[767]);

  ASSERT_EQ(load(CNV_PALETTE_BINARY_PLANES, path), CNV_OK);
  EXPECT_EQ(record_->red[0], values[0]);
  EXPECT_EQ(record_->red[1], values[1]);
  EXPECT_EQ(record_->green[0], values[256]);
  EXPECT_EQ(record_->blue[0], values[512]);
  EXPECT_EQ(record_->blue[255], values[767]);
}

// ---- Text formats: how many values ---------------------------------------

struct CountCase {
  int format;
  int values;
  int status;
};

TEST_F(PaletteLoader, TextNeedsAtLeast768ValuesAndIgnoresTheRest) {
  const CountCase cases[] = {
      {CNV_PALETTE_TEXT_RGB, 0, CNV_ERR_ARG},    {CNV_PALETTE_TEXT_RGB, 1, CNV_ERR_ARG},
      {CNV_PALETTE_TEXT_RGB, 767, CNV_ERR_ARG},  {CNV_PALETTE_TEXT_RGB, 768, CNV_OK},
      {CNV_PALETTE_TEXT_RGB, 769, CNV_OK},       {CNV_PALETTE_TEXT_RGB, 2000, CNV_OK},
      {CNV_PALETTE_TEXT_PLANES, 0, CNV_ERR_ARG}, {CNV_PALETTE_TEXT_PLANES, 767, CNV_ERR_ARG},
      {CNV_PALETTE_TEXT_PLANES, 768, CNV_OK},    {CNV_PALETTE_TEXT_PLANES, 769, CNV_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + ", " + std::to_string(c.values) +
                 " values");
    const auto values = sample_values(c.values);
    const auto path = write("palette.txt", text_of(values));
    ASSERT_EQ(load(c.format, path), c.status);
    if (c.status == CNV_OK) {
      EXPECT_EQ(palette(), expected_palette(c.format, values));
    }
  }
}

TEST_F(PaletteLoader, TextOfSeparatorsOrCommentsOnlyHoldsNoValue) {
  for (const std::string text : {"", " ,\r\n''", "; nothing but a comment\r\n;\r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(load(CNV_PALETTE_TEXT_RGB, write("palette.txt", text)), CNV_ERR_ARG);
  }
}

// ---- Text formats: one token, one value ----------------------------------

struct TokenCase {
  const char* token;
  uint8_t value;
};

TEST_F(PaletteLoader, EveryTokenGivesTheLowByteOfItsDecimalValue) {
  const TokenCase cases[] = {
      {"0", 0},
      {"255", 255},
      {"256", 0},
      {"300", 44},
      {"-1", 255},
      {"-256", 0},
      {"+7", 7},
      {"abc", 0},
      {"12abc", 12},
      {"0x1F", 0},
      {"007", 7},
      {"-", 0},
      {"99999999999999999999", 255},  // clamped to LONG_MAX
      {"-99999999999999999999", 0},   // clamped to LONG_MIN
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // The token under test in the middle of the file, as entry 100's green.
    std::vector<std::string> tokens(kValues, "1");
    tokens[3 * 100 + 1] = c.token;
    ASSERT_EQ(load(CNV_PALETTE_TEXT_RGB, write("palette.txt", text_of_tokens(tokens))), CNV_OK);
    EXPECT_EQ(record_->green[100], c.value);
    EXPECT_EQ(record_->red[100], 1);
    EXPECT_EQ(record_->blue[100], 1);
  }
}

// ---- Text formats: separators --------------------------------------------

struct LayoutCase {
  const char* name;
  std::string text;
  int status;
  std::vector<uint8_t> values;  // the values expected on success
};

// Runs tables of text layouts through the RGB text format, which is why the expected values are
// always interleaved.
class PaletteText : public PaletteLoader {
 protected:
  void run(const std::vector<LayoutCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // A wrong status leaves run() at once and skips the remaining cases, as there would be no
      // valid palette to compare.
      ASSERT_EQ(load(CNV_PALETTE_TEXT_RGB, write("palette.txt", c.text)), c.status);
      if (c.status == CNV_OK) {
        EXPECT_EQ(palette(), interleaved(c.values));
      }
    }
  }
};

TEST_F(PaletteText, SeparatorsAreCommaSpaceApostropheCrLfButNotTab) {
  const auto v = sample_values(kValues);
  // 769 values whose first two are joined by a tab: 768 tokens, the first
  // worth the number before the tab.
  auto v769 = sample_values(kValues + 1);
  std::string tabbed = std::to_string(v769[0]) + "\t" + text_of({v769.begin() + 1, v769.end()});
  std::vector<uint8_t> tab_values{v769[0]};
  tab_values.insert(tab_values.end(), v769.begin() + 2, v769.end());

  run({
      {"commas", text_of(v, ","), CNV_OK, v},
      {"spaces", text_of(v, " "), CNV_OK, v},
      {"apostrophes", text_of(v, "'", "'"), CNV_OK, v},
      {"line feeds only", text_of(v, "\n", "\n"), CNV_OK, v},
      {"carriage returns only", text_of(v, "\r", "\r"), CNV_OK, v},
      {"runs of mixed separators", " ,'\r\n" + text_of(v, ", ' ", "\r\n\r\n") + ",,  ''", CNV_OK,
       v},
      {"12<tab>34 is one token worth 12", tabbed, CNV_OK, tab_values},
      {"tabs only: a single token", text_of(v, "\t", "\t"), CNV_ERR_ARG, {}},
      {"a tab before 768 values, 767 tokens",
       "5\t" + text_of(sample_values(kValues - 1)),
       CNV_ERR_ARG,
       {}},
  });
}

TEST_F(PaletteText, LeadingWhiteSpaceOfATokenIsSkipped) {
  // A tab is not a separator, but strtol skips it in front of the digits.
  std::vector<std::string> tokens(kValues, "2");
  tokens[0] = "\t17";
  // A vertical tab is no separator either, and strtol skips it in the same way. -3 cut to eight
  // bits is 253.
  tokens[1] = "\v-3";
  ASSERT_EQ(load(CNV_PALETTE_TEXT_RGB, write("palette.txt", text_of_tokens(tokens))), CNV_OK);
  EXPECT_EQ(record_->red[0], 17);
  EXPECT_EQ(record_->green[0], 253);
}

// ---- Text formats: comments and zero bytes -------------------------------

TEST_F(PaletteText, CommentsRunToTheNextCarriageReturn) {
  const auto v = sample_values(kValues);
  const auto lines = [&](const std::string& eol, const std::string& trailing) {
    std::string s = "; header line 1,2,3" + eol;
    for (int i = 0; i < kEntries; ++i) {
      s += std::to_string(v[3 * i]) + "," + std::to_string(v[3 * i + 1]) + "," +
           std::to_string(v[3 * i + 2]);
      s += (i % 2 ? trailing : std::string()) + eol;
    }
    return s;
  };
  // 767 values and a comment holding numbers: the comment adds none.
  const std::string numbers_in_comment = text_of(sample_values(kValues - 1)) + "; 1 2 3 4 5\r\n";
  // A comment in the middle of a line-feed file blanks all that follows.
  std::string lf_cut = text_of({v.begin(), v.begin() + 300}, ",", "\n") + "; cut\n" +
                       text_of({v.begin() + 300, v.end()}, ",", "\n");

  run({
      {"CR LF: comment lines and trailing comments", lines("\r\n", " ; note 9, 9"), CNV_OK, v},
      {"CR alone ends a comment", lines("\r", " ;note"), CNV_OK, v},
      {"semicolon right after a value", lines("\r\n", ";x"), CNV_OK, v},
      {"LF only: a comment at the top blanks the file", lines("\n", ""), CNV_ERR_ARG, {}},
      {"LF only: a comment midway blanks the rest", lf_cut, CNV_ERR_ARG, {}},
      {"LF only: a comment after the last value", text_of(v, ",", "\n") + "; end\n1\n2\n", CNV_OK,
       v},
      {"numbers inside a comment do not count", numbers_in_comment, CNV_ERR_ARG, {}},
  });
}

TEST_F(PaletteText, AZeroByteEndsTheTextUnlessItIsInAComment) {
  const auto v = sample_values(kValues);
  // 300 is a multiple of three, so head ends in CR LF and whatever is appended to it starts a new
  // token.
  const std::string head = text_of({v.begin(), v.begin() + 300});
  const std::string tail = text_of({v.begin() + 300, v.end()});
  // Built from a length and a character, because a "\0" literal would convert to an empty string.
  const std::string zero(1, '\0');

  // Comments are dropped first, together with any zero bytes in them; a zero elsewhere ends the
  // text as it ends a C string. The split token shows this by its count: 300 values and "12" make
  // 301, too few, whereas reading on past the zero would have given more than 768.
  run({
      {"zero inside a CR LF comment", head + "; a" + zero + "b\r\n" + tail, CNV_OK, v},
      {"zero inside a comment running to the end", text_of(v) + ";" + zero + "1 2 3", CNV_OK, v},
      {"zero outside a comment, after 768 values", text_of(v) + zero + "garbage", CNV_OK, v},
      {"zero outside a comment, before value 301", head + zero + tail, CNV_ERR_ARG, {}},
      {"zero inside a token", head + "12" + zero + "34," + tail, CNV_ERR_ARG, {}},
  });
}

// ---- Paths and formats ---------------------------------------------------

TEST_F(PaletteLoader, FileIsReadBeforeFormatIsChecked) {
  // The order shows in the status: a missing file with the invalid format 4 gives CNV_ERR_FILE,
  // and only a file that could be read gets as far as CNV_ERR_ARG.
  const std::string valid = write("palette.bin", binary_of(sample_values(kValues)));
  const std::string missing = dir_ + "/missing.pal";
  mkdir((dir_ + "/folder").c_str(), 0700);
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct PathCase {
    std::string path;
    int32_t format;
    int status;
  };
  // The two devices are refused for the same reason. /dev/zero has no end, so reading it to the
  // end of file would never return.
  const PathCase cases[] = {
      {missing, CNV_PALETTE_BINARY_RGB, CNV_ERR_FILE},
      {missing, CNV_PALETTE_TEXT_PLANES, CNV_ERR_FILE},
      {missing, 4, CNV_ERR_FILE},
      {missing, -1, CNV_ERR_FILE},
      {"", CNV_PALETTE_BINARY_RGB, CNV_ERR_FILE},
      {valid, 4, CNV_ERR_ARG},
      {valid, -1, CNV_ERR_ARG},
      {valid, INT32_MIN, CNV_ERR_ARG},
      {valid, INT32_MAX, CNV_ERR_ARG},
      // Not regular files: refused without reading (a FIFO without a writer
      // would otherwise block the call).
      {dir_ + "/folder", CNV_PALETTE_BINARY_RGB, CNV_ERR_FILE},
      {dir_ + "/folder", CNV_PALETTE_TEXT_RGB, CNV_ERR_FILE},
      {dir_ + "/folder", 4, CNV_ERR_FILE},
      {fifo, CNV_PALETTE_TEXT_RGB, CNV_ERR_FILE},
      {"/dev/null", CNV_PALETTE_TEXT_RGB, CNV_ERR_FILE},
      {"/dev/zero", CNV_PALETTE_BINARY_RGB, CNV_ERR_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + ", format " + std::to_string(c.format));
    EXPECT_EQ(load(c.format, c.path), c.status);
  }
}

// A file that another process holds a write lease on is read once the
// lease is given up, as a plain read-only open waits for it; it is not
// refused as unreadable.
TEST_F(PaletteLoader, WaitsForAWriteLeaseOnTheFileToBeGivenUp) {
  const auto values = sample_values(kValues);
  const std::string path = write("leased.bin", binary_of(values));
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;  // the lease's break is signalled with SIGIO
  ASSERT_EQ(sigaction(SIGIO, &ignore, &old), 0);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    close(fd);
    sigaction(SIGIO, &old, nullptr);
    GTEST_SKIP() << "no leases on this file system";
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int status = nolcnv_load_pseudo_lut_(record_.get(), CNV_PALETTE_BINARY_RGB, path.c_str());
    _exit(status == CNV_OK && palette() == interleaved(values) ? 0 : 1);
  }
  // Hold the lease until the child's open has asked for it (the lease then
  // reads as being downgraded), for 5 s at most.
  bool asked = false;
  for (int i = 0; i < 500 && !asked; ++i) {
    asked = fcntl(fd, F_GETLEASE) != F_WRLCK;
    if (!asked) usleep(10000);
  }
  fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  int child_status = 0;
  ASSERT_EQ(waitpid(child, &child_status, 0), child);
  sigaction(SIGIO, &old, nullptr);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0)
      << "the load failed or read another palette";
}

TEST_F(PaletteLoader, ExFormBehavesAsThePlainForm) {
  const auto values = sample_values(kValues);
  const auto bin = write("palette.bin", binary_of(values));
  const auto txt = write("palette.txt", text_of(values));
  EXPECT_EQ(load(CNV_PALETTE_TEXT_PLANES, txt, nolcnv_load_pseudo_lut_ex), CNV_OK);
  EXPECT_EQ(palette(), planar(values));
  EXPECT_EQ(load(CNV_PALETTE_BINARY_RGB, bin, nolcnv_load_pseudo_lut_ex), CNV_OK);
  EXPECT_EQ(palette(), interleaved(values));
  EXPECT_EQ(load(CNV_PALETTE_TEXT_RGB, dir_ + "/missing", nolcnv_load_pseudo_lut_ex), CNV_ERR_FILE);
  EXPECT_EQ(load(7, bin, nolcnv_load_pseudo_lut_ex), CNV_ERR_ARG);
}

// ---- File sizes ----------------------------------------------------------

// A text file is read whole, so one larger than any palette is refused by
// its size before anything is allocated or read; the binary formats have no
// such limit, reading only their 768 bytes.
TEST_F(PaletteLoader, TextLargerThanTheTextLimitIsRefusedUnread) {
  const auto values = sample_values(kValues);
  const std::string text = text_of(values);
  struct SizeCase {
    std::size_t size;
    int32_t format;
    int status;
  };
  const SizeCase cases[] = {
      {CNV_PALETTE_MAX_TEXT_SIZE, CNV_PALETTE_TEXT_RGB, CNV_OK},
      {CNV_PALETTE_MAX_TEXT_SIZE, CNV_PALETTE_TEXT_PLANES, CNV_OK},
      {CNV_PALETTE_MAX_TEXT_SIZE + 1, CNV_PALETTE_TEXT_RGB, CNV_ERR_FILE},
      {CNV_PALETTE_MAX_TEXT_SIZE + 1, CNV_PALETTE_TEXT_PLANES, CNV_ERR_FILE},
      {CNV_PALETTE_MAX_TEXT_SIZE + 1, CNV_PALETTE_BINARY_RGB, CNV_OK},
      {CNV_PALETTE_MAX_TEXT_SIZE + 1, CNV_PALETTE_BINARY_PLANES, CNV_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, format " + std::to_string(c.format));
    std::string padded = text;
    padded.resize(c.size, ' ');
    const std::string path = write("large.txt", padded);
    ASSERT_EQ(load(c.format, path), c.status);
    if (c.status == CNV_OK) {
      const bool text_format =
          c.format == CNV_PALETTE_TEXT_RGB || c.format == CNV_PALETTE_TEXT_PLANES;
      EXPECT_EQ(
          palette(),
          expected_palette(
              c.format, text_format ? values : std::vector<uint8_t>(padded.begin(), padded.end())));
    }
    HeapHarness heap;
    nolcnv_load_pseudo_lut_(record_.get(), c.format, path.c_str());
    EXPECT_EQ(heap.allocations(), c.status == CNV_OK && c.format >= CNV_PALETTE_TEXT_RGB ? 2 : 0);
  }
}

// The largest file the loader accepts, all hole but its first 768 bytes, and
// the smallest it refuses: what the call costs does not grow with the file.
struct SparseCase {
  std::size_t size;
  int32_t format;
  int status;
};

const SparseCase kSparseCases[] = {
    {CNV_PALETTE_MAX_FILE_SIZE, CNV_PALETTE_BINARY_RGB, CNV_OK},
    {CNV_PALETTE_MAX_FILE_SIZE, CNV_PALETTE_BINARY_PLANES, CNV_OK},
    {CNV_PALETTE_MAX_FILE_SIZE, CNV_PALETTE_TEXT_RGB, CNV_ERR_FILE},
    {CNV_PALETTE_MAX_FILE_SIZE, CNV_PALETTE_TEXT_PLANES, CNV_ERR_FILE},
    {CNV_PALETTE_MAX_FILE_SIZE + std::size_t{1}, CNV_PALETTE_BINARY_RGB, CNV_ERR_FILE},
    {CNV_PALETTE_MAX_FILE_SIZE + std::size_t{1}, CNV_PALETTE_TEXT_RGB, CNV_ERR_FILE},
    {std::size_t{1} << 31, CNV_PALETTE_BINARY_PLANES, CNV_ERR_FILE},
};

// A file of `size` bytes whose first 768 are `values`, the rest a hole.
std::string sparse_file(const std::string& path, const std::vector<uint8_t>& values,
                        std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "";
  const bool ok = write(fd, values.data(), values.size()) == static_cast<ssize_t>(values.size()) &&
                  ftruncate(fd, static_cast<off_t>(size)) == 0;
  close(fd);
  return ok ? path : "";
}

TEST_F(PaletteLoader, HugeSparseFileAllocatesNothing) {
  const auto values = sample_values(kValues);
  for (const SparseCase& c : kSparseCases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, format " + std::to_string(c.format));
    const std::string path = sparse_file(dir_ + "/sparse.pal", values, c.size);
    ASSERT_FALSE(path.empty()) << "cannot make a sparse file";
    {
      HeapHarness heap;
      ASSERT_EQ(nolcnv_load_pseudo_lut_(record_.get(), c.format, path.c_str()), c.status);
      EXPECT_EQ(heap.allocations(), 0);
    }
    if (c.status == CNV_OK) {
      EXPECT_EQ(palette(), expected_palette(c.format, values));
    }
  }
}

// The same files in a child whose address space has room for little beyond
// what it already maps: a load that allocated by the file's size would fail
// with CNV_ERR_NOMEM there. (gcc names the sanitizers with macros, clang
// with __has_feature.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NOLCNV_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(NOLCNV_TEST_SANITIZED)
TEST_F(PaletteLoader, HugeSparseFileLoadsUnderAMemoryCap) {
  GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
}
#else
std::size_t address_space_bytes() {
  std::ifstream in("/proc/self/status");
  std::string key;
  std::size_t kib = 0;
  while (in >> key) {
    if (key == "VmSize:") {
      in >> kib;
      break;
    }
  }
  return kib * 1024;
}

TEST_F(PaletteLoader, HugeSparseFileLoadsUnderAMemoryCap) {
  constexpr std::size_t kRoom = 64u << 20;
  const auto values = sample_values(kValues);
  for (const SparseCase& c : kSparseCases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, format " + std::to_string(c.format));
    const std::string path = sparse_file(dir_ + "/sparse.pal", values, c.size);
    ASSERT_FALSE(path.empty()) << "cannot make a sparse file";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{address_space_bytes() + kRoom, RLIM_INFINITY};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
      const int status = nolcnv_load_pseudo_lut_(record_.get(), c.format, path.c_str());
      if (status != c.status) _exit(status == CNV_ERR_NOMEM ? 3 : 4);
      _exit(status != CNV_OK || palette() == expected_palette(c.format, values) ? 0 : 5);
    }
    int child_status = 0;
    ASSERT_EQ(waitpid(child, &child_status, 0), child);
    ASSERT_TRUE(WIFEXITED(child_status));
    EXPECT_EQ(WEXITSTATUS(child_status), 0)
        << "2: no limit, 3: out of memory, 4: another status, 5: another palette";
  }
}
#endif

// ---- Allocations ---------------------------------------------------------

// Binary formats read their 768 bytes onto the stack, whatever the file's
// size; text takes the file's size plus one and the value array.
TEST_F(PaletteLoader, TextAllocatesTheFileSizePlusOneAndTheValueArrayBinaryNothing) {
  const auto values = sample_values(kValues);
  std::string bin = binary_of(values);
  bin.append(5000, '\x7f');
  const std::string txt = text_of(values);
  const auto bin_path = write("palette.bin", bin);
  const auto txt_path = write("palette.txt", txt);
  for (const int32_t format : {CNV_PALETTE_BINARY_RGB, CNV_PALETTE_BINARY_PLANES}) {
    HeapHarness heap;
    ASSERT_EQ(nolcnv_load_pseudo_lut_(record_.get(), format, bin_path.c_str()), CNV_OK);
    EXPECT_EQ(heap.allocations(), 0);
    EXPECT_EQ(palette(), expected_palette(format, values));
  }
  {
    HeapHarness heap;
    ASSERT_EQ(nolcnv_load_pseudo_lut_(record_.get(), CNV_PALETTE_TEXT_RGB, txt_path.c_str()),
              CNV_OK);
    EXPECT_EQ(heap.allocated_sizes(),
              (std::vector<std::size_t>{txt.size() + 1, std::size_t{kValues}}));
    EXPECT_EQ(heap.freed().size(), 2u);
  }
}

TEST_F(PaletteLoader, OutOfMemoryLeavesThePaletteAndClosesTheFile) {
  const auto values = sample_values(kValues);
  const auto bin = write("palette.bin", binary_of(values));
  const auto txt = write("palette.txt", text_of(values));
  struct NomemCase {
    const char* what;
    int32_t format;
    const std::string& path;
    int fail_at;
  };
  const NomemCase cases[] = {
      {"file buffer, format 2", CNV_PALETTE_TEXT_RGB, txt, 1},
      {"file buffer, format 3", CNV_PALETTE_TEXT_PLANES, txt, 1},
      {"value array, format 2", CNV_PALETTE_TEXT_RGB, txt, 2},
      {"value array, format 3", CNV_PALETTE_TEXT_PLANES, txt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RecordImage before = image();
    const int fds = open_descriptors();
    {
      HeapHarness heap(c.fail_at);
      EXPECT_EQ(nolcnv_load_pseudo_lut_(record_.get(), c.format, c.path.c_str()), CNV_ERR_NOMEM);
      EXPECT_TRUE(heap.failed_one());
      EXPECT_EQ(heap.allocations(), c.fail_at);
      EXPECT_EQ(heap.live(), 0u);
    }
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_TRUE(same_image(before, image()));
  }
  // The binary formats allocate nothing, and a bad format is refused
  // before anything is allocated: no allocation failure reaches them.
  for (const int32_t format : {CNV_PALETTE_BINARY_RGB, CNV_PALETTE_BINARY_PLANES}) {
    HeapHarness heap(1);
    EXPECT_EQ(nolcnv_load_pseudo_lut_(record_.get(), format, bin.c_str()), CNV_OK);
    EXPECT_EQ(heap.allocations(), 0);
  }
  HeapHarness heap(1);
  EXPECT_EQ(nolcnv_load_pseudo_lut_(record_.get(), 4, txt.c_str()), CNV_ERR_ARG);
  EXPECT_EQ(heap.allocations(), 0);
}

}  // namespace
