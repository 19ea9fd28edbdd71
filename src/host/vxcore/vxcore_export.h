/*
 * Marks classes as exported on Windows when VXCORE_BUILD is defined, as imported otherwise, and as
 * visible elsewhere.
 */
#pragma once

#if defined(_WIN32)
#  if defined(VXCORE_BUILD)
#    define VXCORE_EXPORT __declspec(dllexport)
#  else
#    define VXCORE_EXPORT __declspec(dllimport)
#  endif
#else
#  define VXCORE_EXPORT __attribute__((visibility("default")))
#endif
