// The export list: every name the shared library must export, with its
// version node. A line "name pending" marks work that has not landed yet; a
// line "[NODE]" starts the names of a later node.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace nolcnv_test {

struct SymbolList {
  std::set<std::string> built;
  std::set<std::string> pending;
  std::map<std::string, std::string> node;  // name -> version node
};

inline constexpr const char* kFirstNode = "NOLCNV_1.0";

inline SymbolList read_symbol_list(const char* path) {
  SymbolList l;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  std::string node = kFirstNode;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      node = line.substr(1, line.size() - 2);
      continue;
    }
    std::istringstream words(line);
    std::string name, mark;
    words >> name >> mark;
    (mark == "pending" ? l.pending : l.built).insert(name);
    l.node[name] = node;
  }
  return l;
}

}  // namespace nolcnv_test
