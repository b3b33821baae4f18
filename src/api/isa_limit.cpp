// The instruction-set limit: a name in, a name out.
#include "core/isa.h"
#include "nolcnv.h"

extern "C" {

NOLCNV_API int nolcnv_set_isa_limit(const char* name) {
  nolcnv::Isa isa;
  if (!name || !nolcnv::isa_from_name(name, isa)) return CNV_ERR_ARG;
  nolcnv::limit_isa(isa);
  return CNV_OK;
}

NOLCNV_API const char* nolcnv_active_isa(void) { return nolcnv::isa_name(nolcnv::active_isa()); }

}  // extern "C"
