/*
 * Runs the scalar unpack and the form under test over the same guarded input, then compares their
 * words. The scalar result goes to an ordinary vector, the other into a guarded buffer behind a
 * head of canary bytes. The first mismatch is returned as text naming the form and the call's
 * parameters.
 */
#include "kernel_harness/unpack_compare.h"

#include <cstring>
#include <sstream>

#include "kernel_harness/isa_list.h"

namespace nolcnv_test {

namespace {
constexpr uint8_t kCanary = 0xA5;
constexpr std::size_t kHead = 16;
}  // namespace

std::string compare_unpack_form(nolcnv::Isa isa, nolcnv::frame::Packing packing,
                                const std::vector<uint8_t>& bytes, uint32_t skip, std::size_t count,
                                uint16_t mask, GuardedBuffer::Edge edge) {
  using nolcnv::frame::unpack_table;
  // The run holds exactly the bytes the samples occupy.
  const std::size_t size = nolcnv::frame::run_bytes(packing, uint64_t{skip} + count);
  if (bytes.size() < size) return "the run holds fewer bytes than its samples occupy";
  GuardedBuffer in(size, edge);
  // An empty vector's data() may be null, which memcpy does not accept even for zero bytes.
  if (size) std::memcpy(in.data(), bytes.data(), size);
  std::vector<uint16_t> plain(count);
  unpack_table()
      .forms(nolcnv::Isa::kScalar)
      .of(packing)(in.data(), skip, count, mask, plain.data());
  GuardedBuffer out(kHead + count * sizeof(uint16_t));
  // Words start at byte 16. One left unwritten reads back as 0xA5A5, so it shows as a mismatch
  // unless the plain word has that value.
  std::memset(out.data(), kCanary, out.size());
  unpack_table().forms(isa).of(packing)(in.data(), skip, count, mask,
                                        reinterpret_cast<uint16_t*>(out.data() + kHead));
  std::ostringstream where;
  where << "packing " << int(packing) << ", " << isa_name(isa) << ", skip " << skip << ", count "
        << count << ", mask 0x" << std::hex << mask << std::dec << ": ";
  for (std::size_t i = 0; i < kHead; ++i)
    if (out.data()[i] != kCanary) return where.str() + "wrote before its words";
  for (std::size_t i = 0; i < count; ++i) {
    uint16_t w;
    std::memcpy(&w, out.data() + kHead + 2 * i, sizeof w);
    if (w != plain[i]) {
      where << "word " << i << " is " << w << ", the plain form's " << plain[i];
      return where.str();
    }
  }
  return {};
}

}  // namespace nolcnv_test
