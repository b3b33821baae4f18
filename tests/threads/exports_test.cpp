// The pool library's dynamic symbol table: its four entry points, each under
// its own version node, and nothing else.
#include <gtest/gtest.h>

#include "dynsym.h"
#include "symbol_list.h"

namespace {

TEST(ThreadsExports, ExactlyTheListUnderItsNode) {
  auto list = nolcnv_test::read_symbol_list(NOLCNV_THREADS_SYMBOL_LIST);
  EXPECT_TRUE(list.pending.empty());
  auto syms = nolcnv_test::read_dynsym(NOLCNV_THREADS_LIBRARY_FILE);
  for (const auto& name : list.built) EXPECT_TRUE(syms.count(name)) << "not exported: " << name;
  for (const auto& [name, sym] : syms) {
    EXPECT_TRUE(list.built.count(name)) << "exported but not in the list: " << name;
    EXPECT_EQ(sym.version, "@@NOLCNV_THREADS_1.0") << name;
  }
}

}  // namespace
