// Loads the shared library at run time, as plug-in hosts and language
// bindings do, and uses it only through dlsym.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "nolcnv.h"

#include "symbol_list.h"

namespace {

using List = nolcnv_test::SymbolList;

List read_list() { return nolcnv_test::read_symbol_list(NOLCNV_SYMBOL_LIST); }

class Dlopen : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves the library's undefined functions at load, so a missing dependency fails
    // here and not at a later call. RTLD_LOCAL keeps its names out of the global scope.
    handle_ = dlopen(NOLCNV_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there is no handle to close.
    if (handle_) {
      EXPECT_EQ(dlclose(handle_), 0);
    }
  }
  // F has to match the exported function's real type, as the cast checks nothing. A name that is
  // not found gives a null pointer, which callers must test before use.
  template <typename F>
  F sym(const char* name) {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

TEST_F(Dlopen, EveryBuiltNameResolves) {
  List l = read_list();
  EXPECT_FALSE(l.built.empty());
  for (const auto& name : l.built) {
    EXPECT_NE(dlsym(handle_, name.c_str()), nullptr) << name << ": " << dlerror();
    // The versioned lookup finds the same names under their node.
    EXPECT_NE(dlvsym(handle_, name.c_str(), l.node.at(name).c_str()), nullptr) << name;
  }
}

TEST_F(Dlopen, ConvertsAGreyFrame) {
  auto init = sym<int (*)()>("nolcnv_initlib");
  auto exitlib = sym<void (*)()>("nolcnv_exitlib");
  auto create = sym<cnv_bwlut* (*)(int32_t, int32_t, int32_t)>("nolcnv_create_bwlut");
  auto set = sym<void (*)(cnv_bwlut*, int32_t, int32_t, int32_t, double)>("nolcnv_convert_set_ex");
  auto conv = sym<int (*)(int32_t, int32_t, int32_t, const uint16_t*, uint8_t*, const cnv_bwlut*)>(
      "nolcnv_conv_buf_12to8");
  auto del = sym<int (*)(cnv_bwlut*)>("nolcnv_delete_bwlut");
  ASSERT_TRUE(init && exitlib && create && set && conv && del);

  init();
  cnv_bwlut* lut = create(12, 0, 255);
  ASSERT_NE(lut, nullptr);
  set(lut, 0, 4095, 0, 1.0);
  // Five columns: the 8-bit rows are padded to 8 bytes.
  const int w = 5, h = 3, stride = 8;
  std::vector<uint16_t> frame(w * h);
  // The largest value is 14 * 290 = 4060, inside the table's 4096 entries.
  for (int i = 0; i < w * h; ++i) frame[i] = static_cast<uint16_t>(i * 290);
  std::vector<uint8_t> out(stride * h, 0xEE);
  ASSERT_EQ(conv(CNV_NORMAL, w, h, frame.data(), out.data(), lut), CNV_OK);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < stride; ++c) {
      // Columns 5 to 7 are padding and must be written as 0; the 0xEE fill reveals any byte left
      // alone.
      uint8_t want = c < w ? lut->table[frame[r * w + c]] : 0;
      EXPECT_EQ(out[r * stride + c], want) << "row " << r << " column " << c;
    }
  }
  EXPECT_EQ(out[0], 0);
  // The last pixel: row 2, column 4 of five columns is index 14.
  EXPECT_EQ(out[2 * stride + 4], lut->table[14 * 290]);
  EXPECT_EQ(del(lut), CNV_OK);
  exitlib();
}

}  // namespace
