// Compares the shared library's dynamic symbol table with the list of names
// it must export.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <set>
#include <string>

#include "symbol_list.h"

namespace {

using Expected = nolcnv_test::SymbolList;

Expected read_list() { return nolcnv_test::read_symbol_list(NOLCNV_SYMBOL_LIST); }

struct Dynsym {
  char type;
  std::string version;  // "@@NODE" for a default version, "" for none
};

// Defined dynamic symbols with their nm type letter and version suffix.
std::map<std::string, Dynsym> read_dynsym() {
  std::map<std::string, Dynsym> out;
  std::string cmd = std::string("nm -D --defined-only ") + NOLCNV_LIBRARY_FILE;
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
    auto at = name.find('@');
    if (at != std::string::npos) {
      version = name.substr(at);
      name.resize(at);
    }
    out[name] = {type[0], version};
  }
  EXPECT_EQ(pclose(p), 0);
  return out;
}

TEST(ExportedSymbols, NothingOutsideTheList) {
  Expected e = read_list();
  for (const auto& [name, type] : read_dynsym()) {
    EXPECT_TRUE(e.built.count(name) || e.pending.count(name))
        << "exported but not in the list: " << name;
  }
}

TEST(ExportedSymbols, EveryBuiltNameIsExported) {
  Expected e = read_list();
  auto syms = read_dynsym();
  for (const auto& name : e.built) {
    EXPECT_TRUE(syms.count(name)) << "not exported: " << name;
  }
}

TEST(ExportedSymbols, DataAndFunctionsHaveTheirKind) {
  auto syms = read_dynsym();
  for (const char* data : {"bDosRGBGamma", "prlut", "pglut", "pblut"}) {
    if (!syms.count(data)) continue;
    char t = syms[data].type;
    EXPECT_TRUE(t == 'D' || t == 'B') << data << " has type " << t;
  }
  for (const char* fn : {"nolcnv_initlib", "convert_set", "memsetw"}) {
    if (!syms.count(fn)) continue;
    EXPECT_EQ(syms[fn].type, 'T') << fn;
  }
}

// Later releases add symbols under new nodes, so binaries linked against an
// older release keep binding to the names they knew.
TEST(ExportedSymbols, EveryExportCarriesItsVersionNode) {
  auto syms = read_dynsym();
  const Expected e = read_list();
  EXPECT_FALSE(syms.empty());
  for (const auto& [name, sym] : syms) {
    const auto it = e.node.find(name);
    if (it == e.node.end()) continue;  // reported by the list test
    EXPECT_EQ(sym.version, "@@" + it->second) << name;
  }
  for (const char* old : {"nolcnv_initlib", "nolcnv_conv_buf_12to8", "nolcnv_whitebalance"})
    EXPECT_EQ(e.node.at(old), nolcnv_test::kFirstNode) << old;
}

}  // namespace
