// What the parts of the peer comparison share: the report's tables and
// numbers, medians, and the cache eviction of cold runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nolcnv.h"

namespace nolcnv_peer {

// Markdown tables (--markdown) or columns padded as text.
inline bool g_markdown = false;
// Target checks missed, over the whole run.
inline int g_failures = 0;

inline double g_sink = 0.0;

inline void keep(double v) {
  // An opaque store the compiler cannot drop.
  asm volatile("" : : "m"(v));
  g_sink += v;
}

// Takes a plain string: a std::string built per call would be counted and
// timed with the conversion.
inline void check(int status, const char* what) {
  if (status != CNV_OK) {
    std::fprintf(stderr, "%s returned %d\n", what, status);
    std::exit(1);
  }
}

inline std::string fixed(double v, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

inline double median(std::vector<double> s) {
  std::sort(s.begin(), s.end());
  const std::size_t n = s.size();
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2.0;
}

// Columns padded as text, or a markdown table.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  void print() const {
    std::vector<std::size_t> width(header.size());
    std::vector<bool> left(header.size(), false);  // names left, numbers right
    for (std::size_t c = 0; c < header.size(); ++c) {
      width[c] = header[c].size();
      left[c] = c == 0 || (!rows.empty() && rows[0][c].find('/') != std::string::npos);
    }
    for (const auto& row : rows)
      for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    print_row(header, width, left);
    if (g_markdown) {
      std::printf("|");
      for (std::size_t c = 0; c < header.size(); ++c) std::printf("%s|", left[c] ? "---" : "---:");
      std::printf("\n");
    }
    for (const auto& row : rows) print_row(row, width, left);
  }

 private:
  static void print_row(const std::vector<std::string>& row, const std::vector<std::size_t>& width,
                        const std::vector<bool>& left) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (g_markdown) {
        std::printf("%s %s", c == 0 ? "|" : " |", row[c].c_str());
      } else {
        const int w = static_cast<int>(width[c]);
        std::printf(left[c] ? "%s%-*s" : "%s%*s", c == 0 ? "" : "  ", w, row[c].c_str());
      }
    }
    std::printf(g_markdown ? " |\n" : "\n");
  }
};

// One cache mode's side of a target row: the time judged against (per
// unit) and the ratio of the two times; none when the reference was not run.
struct Comparison {
  bool found = false;
  double its_per_unit = 0.0, ratio = 0.0;
};

// Appends to a target row, per cache mode, the reference's time and the
// ratio, then the target and a verdict per mode; counts the misses.
inline void append_verdicts(std::vector<std::string>& row, const std::vector<Comparison>& modes,
                            double target) {
  std::vector<std::string> verdicts;
  for (const Comparison& c : modes) {
    if (!c.found) {
      row.insert(row.end(), {"-", "-"});
      verdicts.push_back("skipped");
      continue;
    }
    const bool pass = c.ratio <= target;
    if (!pass) ++g_failures;
    row.insert(row.end(), {fixed(c.its_per_unit, 3), fixed(c.ratio, 2)});
    verdicts.push_back(pass ? "pass" : "FAIL");
  }
  row.push_back("<= " + fixed(target, 2));
  row.insert(row.end(), verdicts.begin(), verdicts.end());
}

// Cold runs: before each timed call, read a buffer well beyond the
// last-level cache, so frame, output and copy buffers come from memory
// rather than from the previous call. (Reads: large memsets use stores that
// bypass the cache.)
inline constexpr std::size_t kEvictBytes = std::size_t{128} << 20;
inline constexpr std::size_t kCacheLine = 64;

inline std::vector<uint8_t>& evict_buffer() {
  static std::vector<uint8_t> buffer(kEvictBytes, 1);
  return buffer;
}

// Reads lines [begin, end) of the eviction buffer.
inline void evict_part(std::size_t begin, std::size_t end) {
  const std::vector<uint8_t>& buffer = evict_buffer();
  uint32_t sum = 0;
  for (std::size_t i = begin; i < end; i += kCacheLine) sum += buffer[i];
  keep(sum);
}

inline void evict_caches() { evict_part(0, kEvictBytes); }

// The model name /proc/cpuinfo gives for the first CPU.
inline std::string cpu_model() {
  std::FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (!f) return "unknown CPU";
  char line[512];
  std::string model = "unknown CPU";
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "model name", 10) != 0) continue;
    const char* colon = std::strchr(line, ':');
    if (colon) {
      model = colon + 1 + (colon[1] == ' ');
      while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
    }
    break;
  }
  std::fclose(f);
  return model;
}

}  // namespace nolcnv_peer
