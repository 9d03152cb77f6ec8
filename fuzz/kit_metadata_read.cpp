// The kit metadata read over arbitrary input. The first byte picks the path:
// even, the rest is a file the kit loads with the read store, the tag
// callback and the item collector installed; odd, the rest is a stream of
// items (kind, id, type, count, then as many element bytes as there are)
// fed straight to the walk, the collector and the tag callback. Every tree
// is freed and every list dropped.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/KitFuzzCallbacks.h"
#include "imagegear/DecoderMetadata.h"
#include "metadata/ExifPrimary.h"
#include "metadata/ExifReadCB.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"

using namespace kff_fuzz;

namespace {

struct SContext {
    CMetaDataRead* store;
    SImageInfoRead* info;
    int format;
};

int OnReadItem(void* priv, int format, const char* name, int id, int kind, const void* data, int type, int count,
               unsigned flags) {
    auto* c = static_cast<SContext*>(priv);
    MetadataReadCallback(c->store, format, name, id, kind, data, type, count, flags);
    CollectMetadataItem(c->info, format, name, id, kind, data, type, count > 0 ? unsigned(count) : 0u);
    return 0;
}

void FeedItems(const uint8_t* p, size_t n, SContext& c) {
    static const int kFormats[] = {71, 74, 21, 104, 107, 14, 39, 40, 100};
    size_t at = 0;
    while (n - at >= 6) {
        const int kind = 1 + p[at] % 3;
        const int id = p[at + 1] | p[at + 2] << 8;
        const int type = p[at + 3] % 36;
        const int format = kFormats[(p[at + 4] >> 4) % 9];
        size_t count = p[at + 5];
        at += 6;
        const size_t element = kit::KitTypeSize(type) > 0 ? size_t(kit::KitTypeSize(type)) : 1;
        count = std::min(count, (n - at) / element);
        // The element bytes in a buffer of their own, so a read past them shows.
        std::unique_ptr<uint8_t[]> data(count ? new uint8_t[count * element] : nullptr);
        if (count) std::memcpy(data.get(), p + at, count * element);
        at += count * element;
        DispatchMetadataItem(c.store, format, "item", id, kind, data.get(), type, int(count), 0);
        CollectMetadataItem(c.info, format, "item", id, kind, data.get(), type, unsigned(count));
        if (kind == kit::kItemValue && count)
            ImageInfoTagCallback(c.info, unsigned(id) + (p[at - 1] & 1 ? 10000u : 0u), type % 8, data.get(),
                                 unsigned(count * element));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmm_test::SetAllocationLimit(size_t(256) << 20);
    if (size < 2) return 0;
    auto info = std::make_unique<SImageInfoRead>();
    CMetadataItemListPtr iptc;
    iptc.Reset(new CMetadataItemList);
    info->pIptcItems = iptc.Get();
    {
        CMetaDataRead store;
        if (SetMetadataReadCallbacks(&store) != eErrNone) return 0;
        SContext c{&store, info.get(), 0};
        if (data[0] & 1) {
            FeedItems(data + 1, size - 1, c);
        } else {
            IG_fltr_metad_callback_set(&c, nullptr, nullptr, OnReadItem);
            KitTagCallbackSet(ImageInfoTagCallback, info.get());
            HIGEAR image = 0;
            if (KitLoadMemory(data + 1, static_cast<DWORD>(size - 1), &image) == 0 && image) KitImageDelete(image);
        }
        ResetMetadataReadCallbacks();
        KitTagCallbackSet(nullptr, nullptr);
        QmmHandle tree;
        store.DetachExifMain(&tree);
        if (tree) FreePrimary(tree);
    }
    Touch(info->oCreatorData.szDescription, strnlen(info->oCreatorData.szDescription, 2048));
    g_readItems.Reset(nullptr);
    ClearCallbacksAndCheckLocks();
    return 0;
}
