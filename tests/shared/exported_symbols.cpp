// Compares the shared library's dynamic symbol table with the list of names
// it must export.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <set>
#include <string>

#include "dynsym.h"
#include "symbol_list.h"

namespace {

using Expected = nolcnv_test::SymbolList;

Expected read_list() { return nolcnv_test::read_symbol_list(NOLCNV_SYMBOL_LIST); }

using nolcnv_test::Dynsym;

std::map<std::string, Dynsym> read_dynsym() {
  return nolcnv_test::read_dynsym(NOLCNV_LIBRARY_FILE);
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
