// Layout of the interpreter's resource record (32-bit target): six 32-bit
// fields, as the table of resource files is laid out.
#include <cstddef>

#include "platform/postscript/VordaPS.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

#if __SIZEOF_POINTER__ == 4

KFF_SIZE(VPS_EmbeddedFileMap, 24);
KFF_OFFSET(VPS_EmbeddedFileMap, pszName, 0);
KFF_OFFSET(VPS_EmbeddedFileMap, pData, 4);
KFF_OFFSET(VPS_EmbeddedFileMap, nStoredSize, 8);
KFF_OFFSET(VPS_EmbeddedFileMap, nSize, 12);
KFF_OFFSET(VPS_EmbeddedFileMap, nFlag, 16);
KFF_OFFSET(VPS_EmbeddedFileMap, pszCategory, 20);

#endif
