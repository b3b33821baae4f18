// Library start and stop, the registry of live records, and the creation and
// deletion entry points.
#include "nolcnv.h"

namespace {

// While this is 0, create and remove leave the lists alone: records can still be made and deleted,
// but they are not counted against CNV_MAX_LUTS and nolcnv_exitlib does not free them.
int32_t init_done = 0;
// One list per record type, each with its own limit. A null slot is a free one.
cnv_bwlut* bwlut_list[CNV_MAX_LUTS];
cnv_colorlut* clut_list[CNV_MAX_LUTS];
cnv_pseudolut* plut_list[CNV_MAX_LUTS];

constexpr int32_t kOutMaxLimit = 255;

// Taking the list as a reference to an array of exactly CNV_MAX_LUTS keeps the loop bound and the
// array size in step.
template <typename Record>
int lowest_empty_slot(Record* const (&list)[CNV_MAX_LUTS]) {
  for (int i = 0; i < CNV_MAX_LUTS; ++i)
    if (!list[i]) return i;
  return -1;
}

template <typename Record>
int slot_of(Record* const (&list)[CNV_MAX_LUTS], const Record* record) {
  for (int i = 0; i < CNV_MAX_LUTS; ++i)
    if (list[i] == record) return i;
  return -1;
}

struct Args {
  int32_t bits, out_min, out_max, flags;
};

// bits is cut first: the 16-bit out_max limit follows the bits the record
// gets, so no entry is asked for more than its 16 bits hold.
Args clamp_args(Args a, bool entries16) {
  // Only the upper end is cut; a negative bits reaches the constructor unchanged.
  if (a.bits > CNV_MAX_BITS) a.bits = CNV_MAX_BITS;
  if (a.out_min < 0) a.out_min = 0;
  if (entries16) {
    // Shifting by a negative count is undefined, so the limit is skipped for it. For 12 bits the
    // limit is 4096, and an out_max of 5000 becomes 4095.
    if (a.bits >= 0) {
      const int32_t limit = int32_t{1} << a.bits;
      if (a.out_max >= limit) a.out_max = limit - 1;
    }
  } else if (a.out_max > kOutMaxLimit) {
    a.out_max = kOutMaxLimit;
  }
  // These two lines come last because the cuts above may have moved out_max. They leave 0 <=
  // out_min < out_max: a request of 300 to 400 with 8-bit entries becomes 254 to 255.
  if (a.out_max <= 0) a.out_max = 1;
  if (a.out_min >= a.out_max) a.out_min = a.out_max - 1;
  return a;
}

template <typename Record, typename Ctor>
Record* create(Record* (&list)[CNV_MAX_LUTS], Ctor ctor, Args a, bool entries16) {
  int slot = -1;
  if (init_done) {
    // The slot is found before the record is built, so a full list returns null without a record
    // that would have to be destroyed again.
    slot = lowest_empty_slot(list);
    if (slot < 0) return nullptr;
  }
  a = clamp_args(a, entries16);
  Record* r = ctor(a.bits, a.out_min, a.out_max, a.flags);
  // If the constructor returns null, the slot simply stays free.
  if (init_done) list[slot] = r;
  return r;
}

template <typename Record, typename Dtor>
int remove(Record* (&list)[CNV_MAX_LUTS], Dtor dtor, Record* record) {
  // Empty slots hold null, so a null handle would otherwise "match" one.
  if (!record) return CNV_ERR_ARG;
  int slot = -1;
  if (init_done) {
    // While the library is running, a pointer that is not listed never reaches the destructor; a
    // handle already deleted is refused this way once its slot is cleared.
    slot = slot_of(list, record);
    if (slot < 0) return CNV_ERR_ARG;
  }
  dtor(record);
  if (init_done) list[slot] = nullptr;
  return CNV_OK;
}

}  // namespace

extern "C" {

NOLCNV_API int nolcnv_initlib(void) {
  // Starts are not counted: a second call returns 1 and changes nothing, and a single
  // nolcnv_exitlib ends the library however often it was started.
  if (init_done) return 1;
  init_done = 1;
  // Needed on a restart, because nolcnv_exitlib deletes the records but leaves their old pointers
  // in the slots.
  for (int i = 0; i < CNV_MAX_LUTS; ++i) {
    bwlut_list[i] = nullptr;
    clut_list[i] = nullptr;
    plut_list[i] = nullptr;
  }
  return 0;
}

NOLCNV_API void nolcnv_exitlib(void) {
  if (!init_done) return;
  for (int i = 0; i < CNV_MAX_LUTS; ++i) {
    // Calls the destructors directly instead of going through remove. Handles still held by the
    // caller are dangling after this.
    if (bwlut_list[i]) del_bwlut(bwlut_list[i]);
    if (clut_list[i]) del_colorlut(clut_list[i]);
    if (plut_list[i]) del_pseudolut(plut_list[i]);
  }
  init_done = 0;
}

NOLCNV_API cnv_bwlut* nolcnv_create_bwlut(int32_t bits, int32_t out_min, int32_t out_max) {
  return create(bwlut_list, create_bwlut, {bits, out_min, out_max, 0}, false);
}

NOLCNV_API cnv_bwlut* nolcnv_create_bwlut_ex(int32_t bits, int32_t out_min, int32_t out_max,
                                             int32_t flags) {
  return create(bwlut_list, create_bwlut, {bits, out_min, out_max, flags}, false);
}

NOLCNV_API int nolcnv_delete_bwlut(cnv_bwlut* record) {
  return remove(bwlut_list, del_bwlut, record);
}

NOLCNV_API int nolcnv_delete_bwlut_ex(cnv_bwlut* record) { return nolcnv_delete_bwlut(record); }

NOLCNV_API cnv_colorlut* nolcnv_create_colorlut(int32_t bits, int32_t out_min, int32_t out_max) {
  return create(clut_list, create_colorlut, {bits, out_min, out_max, 0}, false);
}

NOLCNV_API cnv_colorlut* nolcnv_create_colorlut_ex(int32_t bits, int32_t out_min, int32_t out_max,
                                                   int32_t flags) {
  // The one creator that derives the entry width from its flags. The others pass false, so their
  // out_max is cut to 255 whatever flags they are given.
  return create(clut_list, create_colorlut, {bits, out_min, out_max, flags},
                (flags & CNV_FLAG_16BIT_ENTRIES) != 0);
}

NOLCNV_API int nolcnv_delete_colorlut(cnv_colorlut* record) {
  return remove(clut_list, del_colorlut, record);
}

NOLCNV_API int nolcnv_delete_colorlut_ex(cnv_colorlut* record) {
  return nolcnv_delete_colorlut(record);
}

NOLCNV_API cnv_pseudolut* nolcnv_create_pseudolut(int32_t bits, int32_t out_min, int32_t out_max) {
  return create(plut_list, create_pseudolut, {bits, out_min, out_max, 0}, false);
}

NOLCNV_API cnv_pseudolut* nolcnv_create_pseudolut_ex(int32_t bits, int32_t out_min, int32_t out_max,
                                                     int32_t flags) {
  return create(plut_list, create_pseudolut, {bits, out_min, out_max, flags}, false);
}

NOLCNV_API int nolcnv_delete_pseudolut_(cnv_pseudolut* record) {
  return remove(plut_list, del_pseudolut, record);
}

NOLCNV_API int nolcnv_delete_pseudolut_ex(cnv_pseudolut* record) {
  return nolcnv_delete_pseudolut_(record);
}

}  // extern "C"
