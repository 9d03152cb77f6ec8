// Layered documents through the host: what a delivered layer keeps beside its
// pixels, how a kept layer goes back to the native and the PSD writers, the
// questions a conversion into a layered format asks, and what of a document a
// target has no place for.
#pragma once

#include <string>
#include <vector>

#include "tools/kff/KffHost.h"

namespace kff {

// The native format and PSD keep layers.
bool IsLayeredFormat(EQuorFileFormats format);

// Takes the fields of a delivered layer and its tiled objects into `kept`;
// the record is left without tiled objects.
void KeepLayerFields(SLayerData& delivered, SKeptLayer& kept);

// Gives the index pixels of a layer of a document with a palette its colours.
void ApplyDocumentPalette(const SDecoded& d, CRowIterator& image);

// Whether the picture's two colours are black and white, as a PSD's bitmap mode holds them.
bool IsBlackAndWhite(const SDecoded& d);

// The depth a PSD of the decoded picture has, and whether such a PSD holds
// the layers: one of indexed colours or black and white holds its picture alone.
uint16_t PsdDepthOf(const SDecoded& d);
bool PsdHoldsLayers(const SDecoded& d);

// The kept layer's fields (not its pixels) as the target's writer takes them:
// a PSD has no place for the native format's own kinds, which go as pixel layers.
void LendLayerFields(const SKeptLayer& kept, EQuorFileFormats target, SLayerData& out);
// The layer kind a layer goes to the target with.
uint32_t LayerTypeFor(const SKeptLayer& kept, EQuorFileFormats target);

// What the decode of a conversion into the host's layered target asks of the
// source `codec` at `path`: a native document's layers beside its stored
// pictures, a PSD's thumbnail for the native format.
bool WantStoredPictures(const CKffHost& host);
void PlanStoredPictures(CKffHost& host, const SCodec& codec, const std::string& path);

// A decode as a flat format takes it: the layers composed when no composite
// came, and a picture with its transparency built in as colours and transparency.
CErrorAutoThrow PrepareFlatPicture(SDecoded& d);

// One line for each thing of the document the target cannot hold and the host leaves out.
std::vector<std::string> LeftOutFor(const SDecoded& d, EQuorFileFormats target);

}  // namespace kff
