// Layouts of the module start-up, the COM base and the colour manager's
// record, on a 32-bit target (see foundation.cpp).
#include <cstddef>

#include "framework/identify/Module.h"
#include "framework/identify/UnknownImpl.h"
#include "platform/colormgr/ColorManager.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

// No pointers: the same on both targets.
KFF_SIZE(SColorSpecRGB, 160);
KFF_OFFSET(SColorSpecRGB, adRed, 8);
KFF_OFFSET(SColorSpecRGB, adGreen, 32);
KFF_OFFSET(SColorSpecRGB, adBlue, 56);
KFF_OFFSET(SColorSpecRGB, adWhite, 80);
KFF_OFFSET(SColorSpecRGB, adGamma, 104);
KFF_OFFSET(SColorSpecRGB, abReserved, 128);

#if __SIZEOF_POINTER__ == 4

KFF_SIZE(_SInterfaceEntry, 12);
KFF_OFFSET(_SInterfaceEntry, piid, 0);
KFF_OFFSET(_SInterfaceEntry, pFunc, 4);
KFF_OFFSET(_SInterfaceEntry, dwValue, 8);

// Two table pointers, the count and the owner.
struct ILayoutProbe : IUnknown {};
KFF_SIZE(TUnknownKelmImpl<ILayoutProbe>, 16);

// Table pointer, own resource handle, previous handle, a 32-bit field.
KFF_SIZE(CModuleResourceScope, 16);

#endif
