// The AVX2 row forms: the insert forms of insert_rows.h on 32-byte vectors.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "render/fast_row_steps.h"
#include "render/render_forms.h"
#include "simd/avx2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx2)
#include "render/insert_rows.h"

namespace nolcnv {

void init_render_avx2(RenderForms& forms) { insert_rows::set_forms<simd::avx2::V256>(forms); }

}  // namespace nolcnv
NOLCNV_TARGET_END()
