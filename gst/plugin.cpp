/*
 * Makes the nolcnvconvert element available to GStreamer by registering it when the plugin is
 * loaded.
 */
#include <gst/gst.h>

#include "nolcnv_convert_element.h"

#ifndef PACKAGE
#define PACKAGE "nolcnv"
#endif

namespace {

gboolean plugin_init(GstPlugin* plugin) {
  // Rank none keeps autoplugging from choosing the element, so pipelines must name it; a FALSE
  // here fails the plugin's load.
  return gst_element_register(plugin, "nolcnvconvert", GST_RANK_NONE, nolcnv_convert_get_type());
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, nolcnv,
                  "Raw 16-bit camera frames to grey, pseudo-colour and Bayer colour images",
                  plugin_init, NOLCNV_GST_VERSION, "MIT/X11", PACKAGE, "Unknown package origin")
