// A shared library's defined dynamic symbols, read off `nm -D`, with their
// type letter and version suffix: what the export tests compare with the
// export lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace nolcnv_test {

struct Dynsym {
  char type;
  std::string version;  // "@@NODE" for a default version, "" for none
};

inline std::map<std::string, Dynsym> read_dynsym(const char* library) {
  std::map<std::string, Dynsym> out;
  const std::string cmd = std::string("nm -D --defined-only ") + library;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) {
    std::istringstream words(buf);
    std::string addr, type, name;
    words >> addr >> type >> name;
    if (name.empty()) continue;
    // Version nodes show up as absolute symbols; they are not exports.
    if (type == "A") continue;
    // AddressSanitizer's one-definition-rule markers for global data.
    if (name.rfind("__odr_asan", 0) == 0) continue;
    std::string version;
    const auto at = name.find('@');
    if (at != std::string::npos) {
      version = name.substr(at);
      name.resize(at);
    }
    out[name] = {type[0], version};
  }
  EXPECT_EQ(pclose(p), 0);
  return out;
}

}  // namespace nolcnv_test
