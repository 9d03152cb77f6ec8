// The dialog that asks for the pixel size of a vector drawing before it is
// rendered, as a host opens it.
#pragma once

#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

KFF_API CErrorAutoThrow OpenWmfSizeDlg(HWND parent, WORD& width, WORD& height, bool& keepProportions,
                                       WORD pictureWidth, WORD pictureHeight);
