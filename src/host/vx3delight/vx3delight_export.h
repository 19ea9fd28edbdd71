#pragma once

// Plain on purpose: the host-independent parts (ri/, render/) use it too.
#if defined(_WIN32)
#  if defined(VX3DELIGHT_BUILD)
#    define VX3DELIGHT_EXPORT __declspec(dllexport)
#  else
#    define VX3DELIGHT_EXPORT __declspec(dllimport)
#  endif
#else
#  define VX3DELIGHT_EXPORT __attribute__((visibility("default")))
#endif
