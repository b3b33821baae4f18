// nolcnvconvert: 16-bit grey or Bayer frames (GRAY16_LE) to GRAY8, BGR or
// BGRx through the library's lookup tables.
#ifndef NOLCNV_GST_CONVERT_ELEMENT_H
#define NOLCNV_GST_CONVERT_ELEMENT_H

#include <gst/gst.h>

G_BEGIN_DECLS

GType nolcnv_convert_get_type(void);

G_END_DECLS

#endif
