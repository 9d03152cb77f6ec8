// Changing a JPEG or TIFF file's metadata without touching its image data,
// and turning a JPEG file losslessly. The update writes the changed file
// beside the original and renames it over the original only once it is
// whole: a failure leaves the original as it was and no file behind.
#pragma once

#include "platform/errors/QuorErrors.h"
#include "platform/mfc/Time.h"
#include "platform/windows/WinTypes.h"

class CMetadataItemList;
// The host's IPTC object: its items, and the datasets queued for writing.
using CIPTC = CMetadataItemList;

// New capture dates (DateTimeOriginal, DateTimeDigitized) and a fresh DateTime
// and Software; a date of 0 or below changes only DateTime and Software, and
// only in a file that already has Exif data.
KFF_API CErrorAutoThrow UpdateExifMetaData(const char* path, const COleDateTime& date);
// The file's IPTC datasets become those queued in `iptc` (one for each of its
// items, from the front of its write queue); the object is not changed.
KFF_API CErrorAutoThrow UpdateIptcMetaData(const char* path, const CIPTC& iptc);
// A lossless transform of a JPEG file into `destination` (which may be the
// source): 1, 2, 3 turn by 90, 180, 270 degrees clockwise, 4 and 5 flip left
// to right and top to bottom, 6 and 7 transpose and transverse; edge blocks
// that cannot move are trimmed. The Exif data, the IPTC datasets and the
// comment are kept, DateTime takes the time of the transform and Orientation
// becomes 1.
KFF_API CErrorAutoThrow RotateJPG(const char* source, const char* destination, unsigned long transform);
