#pragma once

// The text of a RIB file as the reader lexes it: a gzip-compressed file is
// uncompressed, and the binary encoding is turned into the ASCII requests it
// stands for, so that everything after this sees ASCII RIB.

#include "vx3delight_export.h"

#include <string>

// A file larger than this once uncompressed is refused rather than filling memory.
constexpr size_t VxRibMaxUncompressed = size_t(1) << 30;

// Whether text starts as a gzip stream does.
VX3DELIGHT_EXPORT bool vxRibIsGzip(const std::string& text);

// Uncompresses text in place (every member of a multi-member stream). False,
// with text unchanged and error set, when the stream is damaged or too large.
VX3DELIGHT_EXPORT bool vxRibGunzip(std::string& text, std::string& error);

// Turns the binary encoding in text into ASCII RIB in place; ASCII parts,
// strings and comments included, stay as they are. False, with error set,
// when an encoded token is cut off or unknown: what came before it is kept.
VX3DELIGHT_EXPORT bool vxRibDecodeBinary(std::string& text, std::string& error);

// The text as one gzip member, as a compressed file is written back.
VX3DELIGHT_EXPORT bool vxRibGzip(const std::string& text, std::string& out);
