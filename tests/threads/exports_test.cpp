// The pool library's dynamic symbol table: its four entry points, each under
// its own version node, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "symbol_list.h"

namespace {

// Defined dynamic symbols with their version suffix ("@@NODE").
std::map<std::string, std::string> read_dynsym() {
  std::map<std::string, std::string> out;
  std::string cmd = std::string("nm -D --defined-only ") + NOLCNV_THREADS_LIBRARY_FILE;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) {
    std::istringstream words(buf);
    std::string addr, type, name;
    words >> addr >> type >> name;
    // Version nodes show up as absolute symbols; they are not exports.
    if (name.empty() || type == "A") continue;
    auto at = name.find('@');
    std::string version = at == std::string::npos ? "" : name.substr(at);
    out[name.substr(0, at)] = version;
  }
  EXPECT_EQ(pclose(p), 0);
  return out;
}

TEST(ThreadsExports, ExactlyTheListUnderItsNode) {
  auto list = nolcnv_test::read_symbol_list(NOLCNV_THREADS_SYMBOL_LIST);
  EXPECT_TRUE(list.pending.empty());
  auto syms = read_dynsym();
  for (const auto& name : list.built) EXPECT_TRUE(syms.count(name)) << "not exported: " << name;
  for (const auto& [name, version] : syms) {
    EXPECT_TRUE(list.built.count(name)) << "exported but not in the list: " << name;
    EXPECT_EQ(version, "@@NOLCNV_THREADS_1.0") << name;
  }
}

}  // namespace
