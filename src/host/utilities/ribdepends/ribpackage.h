#pragma once

// Packages a RIB file with everything it refers to into one folder, and
// rewrites the copies so that they refer to each other there.
//
// What a dependency is:
//   - a shader: the name given to Surface, LightSource, AreaLightSource,
//     Shader, Imager, PixelSampleImager, Displacement, Atmosphere, Interior,
//     Exterior or Deformation, found as <name>.sdl along
//     the shader search path (which starts as shaderPaths and follows Option
//     "searchpath" "shader"). A standard shader the renderer has built in
//     (plastic, spotlight, ...) is no dependency unless a file for it is found
//     outside the folders shaderPaths names (the renderer's own copies).
//   - an archive read by ReadArchive, found against the folder of the file
//     that reads it, then along the archive search path; its own dependencies
//     are followed too. So is the archive of Procedural "DelayedReadArchive".
//     Archives may be gzip-compressed (their copies are too) or binary (their
//     copies are written as ASCII).
//   - the pictures MakeTexture, MakeBump, MakeLatLongEnvironment,
//     MakeCubeFaceEnvironment, MakeShadow and MakeBrickMap read (not the
//     file they make), found as textures are.
//   - any string parameter value that names an existing file, found against
//     the folder of the RIB file, then along the texture search path. Such a
//     value is missing when it is not found and it looks like a file: the
//     parameter is a map name ("texturename", "shadowname", "mapname", ...)
//     or the value has the extension of a texture or map (.tdl .tif .tiff .tx
//     .tex .png .jpg .jpeg .exr .hdr .tga .shd .sm .ptx .ptc .bkm .dsm .bake).
//   - a string under a token nobody declared (which the reader leaves out of
//     its request) that names an existing file or has a map's extension.
//   Display names are outputs, not dependencies.
//
// Names inside the folder: the RIB file keeps its file name; archives and
// other files are copied flat into the folder under their own file name,
// shaders into shaders/<name>.sdl. A name already taken by another file of
// the package, or where a source of the package lies (the RIB file itself
// when the folder is its own), gets a numeric suffix (wood_1.tif); a file
// that already lies in the folder under its own name is its own copy.
// References in the copies are rewritten to these names, relative to the
// folder, and the shader search path of every copied RIB file to "shaders:&"
// (set at the top of the packaged file too).
//
// Nothing is written outside the folder, whatever the RIB file says: every
// name is one plain file name (no separators, no ".."), the folder is taken
// by its canonical path, and a symbolic link standing where a copy goes is
// replaced rather than followed. No source is ever opened for writing: each
// copy is written to a new file in the folder and renamed over its place, so
// a file left there by an earlier run, or a link to a file elsewhere, is
// replaced and never written through.

#include <string>
#include <vector>

struct VxRibPackageSpec
{
    std::string ribFile;
    std::string packageDir;
    // Where the shader search path starts: <renderer home>/shaders.
    std::vector<std::string> shaderPaths;
};

struct VxRibPackageReport
{
    // The packaged RIB file, and how many other files were copied beside it.
    std::string packagedRib;
    int copied = 0;
    // "scene.rib:12: texture \"wood.tif\" not found"
    std::vector<std::string> missing;
    // What the reader had to say about the RIB text; the text is copied as it is.
    std::vector<std::string> warnings;
    // Set when the package could not be made (a RIB file that is no readable
    // file, a folder that cannot be written).
    std::string error;

    bool ok() const { return error.empty() && missing.empty(); }
};

VxRibPackageReport vxRibPackage(const VxRibPackageSpec& spec);
