// The conduit embeds the whole callback table right after its virtual-table
// pointer and adds nothing of its own; the flat conduits add the block handle
// and the format.
#include <cstddef>

#include "framework/files/FileConduit.h"
#include "framework/files/FlatDecodeConduit.h"

#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

#if __SIZEOF_POINTER__ == 4

KFF_SIZE(tSFILECALLBACKS, 348);
KFF_SIZE(CCallbackTableHolder, 4 + 348);
KFF_SIZE(CFileConduit, 4 + 348);
KFF_SIZE(CFlatDecodeConduit, 4 + 348 + 8);
KFF_SIZE(CFlatBmpDecodeConduit, 4 + 348 + 8);
KFF_SIZE(CFlatEncodeConduit, 4 + 348 + 8);

#endif
