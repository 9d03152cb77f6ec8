// Flat conversions: the decoded picture readied for a flat target so that it
// keeps what both formats can carry (transparency, 16-bit samples, the kind a
// portable map's name says), and the names of what the target has no place for.
#pragma once

#include <string>
#include <vector>

#include "tools/kff/KffHost.h"

namespace kff {

// Reshapes `d` for the flat `target`: transparency moved between the image's
// transparency and its alpha channels as the target keeps it, an index made
// transparent turned into alpha where only alpha is kept, the pixels of a
// portable map or Scitex CT in the kind that format holds. What the target
// cannot hold is dropped and named in `leftOut`. 103 for a picture the
// target cannot take at all (a CompuServe picture of another size).
CErrorAutoThrow PrepareFlatTarget(SDecoded& d, const SCodec& target, std::vector<std::string>& leftOut);

// What a conversion does to the decoded picture before it is written to
// `target`: a flat target, or a PSD of a picture without layers, gets
// PrepareFlatTarget; a layered target takes the layers as they are.
CErrorAutoThrow PrepareConversionTarget(SDecoded& d, const SCodec& target, std::vector<std::string>& leftOut);

// The options the target is written with beyond those the source carries:
// the colour model a Scitex CT file needs, GIF89a for a transparent index,
// the Exif form of a JPEG for a picture with Exif, the reversible code for
// 16-bit samples into JPEG 2000.
void AdjustFlatEncodeParms(const SDecoded& d, const SCodec& target, SEncodeParms& parms);

// Whether the target is written with the picture's 16-bit samples.
bool WritesSixteenBits(const SDecoded& d, const SCodec& target);

// A PSD written from a flat picture with transparency holds the picture as
// one layer, which keeps the transparency beside the composite.
bool IsFlatPictureLayer(const SDecoded& d);

}  // namespace kff
