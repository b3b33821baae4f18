// The export list: every name the shared library must export. A line
// "name pending" marks work that has not landed yet.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace nolcnv_test {

struct SymbolList {
  std::set<std::string> built;
  std::set<std::string> pending;
};

inline SymbolList read_symbol_list(const char* path) {
  SymbolList l;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, mark;
    words >> name >> mark;
    (mark == "pending" ? l.pending : l.built).insert(name);
  }
  return l;
}

}  // namespace nolcnv_test
