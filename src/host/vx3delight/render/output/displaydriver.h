#ifndef VX_DISPLAYDRIVER_H
#define VX_DISPLAYDRIVER_H

/* The door pixels leave the built-in renderer by. A display driver is a
 * shared library (bitmap.dpy, dsm.dpy) exporting vxDisplayDriver(), which
 * returns its table of functions; the "file" display is built into the
 * renderer behind the same table. Plain C so that a driver can be written
 * without this repository's C++ headers.
 *
 * For one display of one render the renderer calls open once, then data for
 * every bucket of every pass, then close, also when the render was stopped
 * early. data comes from the render's threads (never the caller's), several
 * at once for different buckets, in the order they finish; the buckets of
 * one pass never overlap, and every call of a pass ends before the next pass
 * begins.
 *
 * Pixels are floats, VX_DISPLAY_CHANNELS per pixel (r, g, b, a, z) whatever
 * the mode: colours premultiplied by alpha, exposure and imager applied, z the
 * camera-space depth of the nearest surface (VX_DISPLAY_NO_DEPTH where there
 * is none). The mode tells the driver which of them were asked for. Rows go
 * top to bottom; x and y are relative to the crop window's corner. */

#ifdef __cplusplus
extern "C" {
#endif

#define VX_DISPLAY_VERSION 1
#define VX_DISPLAY_CHANNELS 5
#define VX_DISPLAY_NO_DEPTH 3.0e38f

/* A parameter of the Display request. values points at count base values:
 * floats, ints, const char* strings or void* pointers according to type
 * ("float", "int", "string", "pointer"); a callback such as bitmap.dpy's
 * "function" is one pointer: ((void* const*)values)[0]. */
typedef struct VxDisplayParam
{
    const char* name;
    const char* type;
    int count;
    const void* values;
} VxDisplayParam;

/* Matrices are row-major with points as row vectors (p' = p * m). */
typedef struct VxDisplayImage
{
    int width, height;          /* the full image */
    int cropX, cropY;           /* the crop window's corner in the full image */
    int cropWidth, cropHeight;  /* the part that is delivered */
    const char* mode;           /* "rgba", "rgb", "z", ... as given to Display */
    int passes;                 /* how many times each pixel is delivered */
    float worldToCamera[16];
    float cameraToScreen[16];   /* screen x, y = (p * m).xy / (p * m).w */
    float screenWindow[4];      /* left, right, bottom, top */
} VxDisplayImage;

typedef void* VxDisplayHandle;

typedef struct VxDisplayDriver
{
    int version; /* VX_DISPLAY_VERSION */
    /* Null on failure, with the reason written to message (size bytes, terminated). */
    VxDisplayHandle (*open)(const char* name, const VxDisplayImage* image, int nparams,
                            const VxDisplayParam* params, char* message, int size);
    /* One bucket: width * height * VX_DISPLAY_CHANNELS floats. Non-zero: the
     * display takes no more data (the renderer stops sending it any). */
    int (*data)(VxDisplayHandle handle, int x, int y, int width, int height, const float* pixels);
    /* Releases the handle. Non-zero on failure, with the reason in message. */
    int (*close)(VxDisplayHandle handle, char* message, int size);
} VxDisplayDriver;

typedef const VxDisplayDriver* (*VxDisplayDriverEntry)(void);
#define VX_DISPLAY_ENTRY "vxDisplayDriver"

/* A driver defines its entry as: VX_DISPLAY_EXPORT const VxDisplayDriver* vxDisplayDriver(void) */
#if defined(_WIN32)
#define VX_DISPLAY_EXPORT __declspec(dllexport)
#else
#define VX_DISPLAY_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
}
#endif

#endif
