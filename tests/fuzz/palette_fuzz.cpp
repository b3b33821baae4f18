// Feeds arbitrary bytes to the palette loader, as a file, in every format
// and one invalid one, and checks what the loader promises: the expected
// status, a palette untouched by a failure, the file's values after a
// success, and nothing in the record changed besides palette entries 0-255.
// Text files are checked against a one-pass reading of the same rules.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nolcnv.h"

namespace {

constexpr int kEntries = CNV_PALETTE_ENTRIES;
constexpr int kValues = CNV_PALETTE_VALUES;
constexpr int32_t kBadFormat = 4;

std::string g_path;
int g_fd = -1;
cnv_pseudolut* g_record = nullptr;

void remove_file() { unlink(g_path.c_str()); }

[[noreturn]] void fail(const char* what, int32_t format) {
  std::fprintf(stderr, "palette_fuzz: %s (format %d)\n", what, format);
  std::abort();
}

struct Snapshot {
  cnv_pseudolut record;
  std::array<uint8_t, 3 * CNV_PALETTE_BUFFER_SIZE> buffers;
};

Snapshot snapshot() {
  Snapshot s{};
  s.record = *g_record;
  std::memcpy(s.buffers.data(), g_record->red, CNV_PALETTE_BUFFER_SIZE);
  std::memcpy(s.buffers.data() + CNV_PALETTE_BUFFER_SIZE, g_record->green, CNV_PALETTE_BUFFER_SIZE);
  std::memcpy(s.buffers.data() + 2 * CNV_PALETTE_BUFFER_SIZE, g_record->blue,
              CNV_PALETTE_BUFFER_SIZE);
  return s;
}

bool same(const Snapshot& a, const Snapshot& b) {
  return std::memcmp(&a.record, &b.record, sizeof a.record) == 0 && a.buffers == b.buffers;
}

// What a success must leave: before, with entries 0-255 taken from values.
Snapshot expected_after(const Snapshot& before, const uint8_t* values, bool planar) {
  Snapshot s = before;
  for (int i = 0; i < kEntries; ++i) {
    for (int c = 0; c < 3; ++c) {
      s.buffers[c * CNV_PALETTE_BUFFER_SIZE + i] =
          planar ? values[c * kEntries + i] : values[3 * i + c];
    }
  }
  return s;
}

bool is_separator(uint8_t b) { return b == ',' || b == ' ' || b == '\'' || b == '\r' || b == '\n'; }

// One pass over the bytes: a comment reads as separators up to a carriage
// return, a zero byte outside one ends the text.
bool reference_text(const uint8_t* data, std::size_t size, uint8_t* values) {
  int count = 0;
  bool in_comment = false;
  std::string token;
  const auto flush = [&] {
    if (!token.empty() && count < kValues)
      values[count++] = static_cast<uint8_t>(std::strtol(token.c_str(), nullptr, 10));
    token.clear();
  };
  for (std::size_t k = 0; k < size; ++k) {
    const uint8_t b = data[k];
    if (in_comment) {
      in_comment = b != '\r';
      flush();
    } else if (b == ';') {
      in_comment = true;
      flush();
    } else if (b == 0) {
      break;
    } else if (is_separator(b)) {
      flush();
    } else {
      token += static_cast<char>(b);
    }
  }
  flush();
  return count == kValues;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nolcnv-palette-fuzz-XXXXXX";
  g_fd = mkstemp(pattern.data());
  if (g_fd < 0) fail("cannot create the input file", -1);
  g_path = pattern;
  std::atexit(remove_file);
  g_record = create_pseudolut(8, 0, 255, 0);
  if (!g_record) fail("cannot create a record", -1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (ftruncate(g_fd, 0) != 0) fail("ftruncate", -1);
  if (size > 0 && pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size)) fail("pwrite", -1);

  std::array<uint8_t, kValues> text_values{};
  const bool text_ok = reference_text(data, size, text_values.data());

  const int32_t formats[] = {CNV_PALETTE_BINARY_RGB, CNV_PALETTE_BINARY_PLANES,
                             CNV_PALETTE_TEXT_RGB, CNV_PALETTE_TEXT_PLANES, kBadFormat};
  for (const int32_t format : formats) {
    const Snapshot before = snapshot();
    const int status = nolcnv_load_pseudo_lut_(g_record, format, g_path.c_str());
    const Snapshot after = snapshot();
    const bool binary = format == CNV_PALETTE_BINARY_RGB || format == CNV_PALETTE_BINARY_PLANES;
    const bool planar = format == CNV_PALETTE_BINARY_PLANES || format == CNV_PALETTE_TEXT_PLANES;

    int expected;
    const uint8_t* values = nullptr;
    if (format == kBadFormat) {
      expected = CNV_ERR_ARG;
    } else if (binary) {
      expected = size >= static_cast<std::size_t>(kValues) ? CNV_OK : CNV_ERR_FILE;
      values = data;
    } else {
      expected = text_ok ? CNV_OK : CNV_ERR_ARG;
      values = text_values.data();
    }
    if (status != expected) fail("unexpected status", format);
    if (status != CNV_OK) {
      if (!same(before, after)) fail("a failed load changed the record", format);
    } else if (!same(expected_after(before, values, planar), after)) {
      fail("the loaded palette differs from the file", format);
    }
  }
  return 0;
}
