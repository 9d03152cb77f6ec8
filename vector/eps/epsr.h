// The EPS reader: EPS, PostScript and PDF documents rendered by the
// PostScript interpreter, one page a packed DIB (and its transparency when
// asked), with the host's stored options, the options dialog, and the three
// modes (attributes only, thumbnail, full image).
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "vector/eps/EpsCodec.h"
#include "vector/eps/epsdlg.h"

// Page limits of the two modes that render.
constexpr int kEpsFullPageLimit = 2000;
constexpr int kEpsThumbnailPageLimit = 1;
// Without a stored box: a Letter page.
constexpr double kEpsDefaultBox[4] = {0.0, 0.0, 8.5, 11.0};
// A thumbnail starts at this resolution and is brought down by steps of 0.9.
constexpr double kEpsThumbnailResolution = 270.0;
// ... and fits this many pixels on its longer side when the host gives no size.
constexpr int kEpsDefaultThumbnailSide = 160;

// nPixelWidth and nPixelHeight from the box and the resolution.
void ComputeEpsRasterSize(SEpsImportOptions* options);
// Reads the document's box, colour class and page 1's rotation into the
// options with an interpreter context of its own; what cannot be found is left.
void ProbeEpsDocument(const char* path, SEpsImportOptions* options, int* rotation);
