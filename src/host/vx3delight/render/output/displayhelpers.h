#pragma once

// What every display driver does with the renderer's float pixels: find its
// parameters, take alpha out of the colours when asked, quantize to bytes.
// Header-only, so that drivers built as their own libraries share it.

#include "displaydriver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

inline const VxDisplayParam* vxDisplayParam(int nparams, const VxDisplayParam* params, const char* name)
{
    for (int i = 0; i < nparams; ++i)
        if (params[i].name && std::strcmp(params[i].name, name) == 0 && params[i].count > 0)
            return &params[i];
    return nullptr;
}

inline int vxDisplayInt(int nparams, const VxDisplayParam* params, const char* name, int fallback)
{
    const VxDisplayParam* p = vxDisplayParam(nparams, params, name);
    if (!p)
        return fallback;
    if (std::strcmp(p->type, "int") == 0)
        return static_cast<const int*>(p->values)[0];
    if (std::strcmp(p->type, "float") == 0)
        return int(static_cast<const float*>(p->values)[0]);
    return fallback;
}

inline void* vxDisplayPointer(int nparams, const VxDisplayParam* params, const char* name)
{
    const VxDisplayParam* p = vxDisplayParam(nparams, params, name);
    return p && std::strcmp(p->type, "pointer") == 0 ? static_cast<void* const*>(p->values)[0] : nullptr;
}

inline void vxDisplayMessage(char* message, int size, const std::string& text)
{
    if (message && size > 0)
        std::snprintf(message, size_t(size), "%s", text.c_str());
}

// Colours arrive premultiplied; unassociated colours are divided by alpha.
inline void vxDisplayColour(const float* pixel, bool associated, float rgba[4])
{
    const float a = pixel[3];
    const float scale = !associated && a > 0 ? 1 / a : 1;
    for (int c = 0; c < 3; ++c)
        rgba[c] = pixel[c] * scale;
    rgba[3] = a;
}

inline unsigned char vxDisplayByte(float v)
{
    return static_cast<unsigned char>(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f));
}
