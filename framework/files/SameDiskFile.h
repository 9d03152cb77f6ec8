// Whether two file objects name one disk file.
#pragma once

class vcQFile;

// True when both are disk files that name the same file (device and inode),
// open or not. Copy and Append use it: POSIX has no share modes that would
// refuse a file opened onto itself, and truncation would empty the source.
bool IsSameDiskFile(const vcQFile& a, const vcQFile& b);
