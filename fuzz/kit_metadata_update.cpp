// The imaging kit's metadata update over arbitrary bytes: the file's items
// are read through its information call and handed back to the update, which
// parses the file again (JPEG segments, TIFF directories through libtiff) and
// writes it. The first byte picks the kit format asked for (bits 0-1: 21, 71,
// 40, 74) and whether every value's bytes are reversed first (bit 2).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/KitFuzzCallbacks.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"

using namespace kff_fuzz;

namespace {

struct Item {
    std::string name;
    int id, kind, type, count;
    unsigned flags;
    std::vector<BYTE> data;
};

struct Items {
    std::vector<Item> list;
    size_t next = 0;
};

int Add(void* priv, int, const char* name, int id, int kind, const void* data, int type, int count, unsigned flags) {
    auto* items = static_cast<Items*>(priv);
    Item item{name ? name : "", id, kind, type, count, flags, {}};
    const int unit = kit::KitTypeSize(type);
    if (data && count > 0 && unit > 0)
        item.data.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size_t(count) * unit);
    items->list.push_back(std::move(item));
    return 0;
}

int Next(void* priv, int, const char** name, int* id, int* kind, BYTE** data, int* type, int* count, int* flag) {
    auto* items = static_cast<Items*>(priv);
    if (items->next >= items->list.size()) return 0;
    Item& item = items->list[items->next++];
    *name = item.name.c_str();
    *id = item.id;
    *kind = item.kind;
    *data = item.data.empty() ? nullptr : item.data.data();
    *type = item.type;
    *count = item.count;
    *flag = static_cast<int>(item.flags);
    return 1;
}

// The folder the updates write to, made once.
const std::string& Target() {
    static const std::string path = [] {
        char dir[] = "/tmp/kit-update-fuzz-XXXXXX";
        return std::string(mkdtemp(dir) ? dir : "/tmp") + "/out";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmm_test::SetAllocationLimit(size_t(256) << 20);
    if (size < 2) return 0;
    static const int formats[4] = {21, 71, 40, 74};
    const int format = formats[data[0] & 3];
    const uint8_t* file = data + 1;
    const size_t bytes = size - 1;
    Items items;
    IG_fltr_metad_callback_set(&items, nullptr, nullptr, Add);
    int found = 0, compression = 0;
    BITMAPINFOHEADER header{};
    KitFileInfoMemory(file, static_cast<DWORD>(bytes), 1, &found, &compression, &header);
    if (data[0] & 4)
        for (Item& item : items.list) std::reverse(item.data.begin(), item.data.end());
    const int fd = memfd_create("kit_metadata_update", 0);
    if (fd >= 0) {
        if (write(fd, file, bytes) == static_cast<ssize_t>(bytes)) {
            IG_fltr_metad_callback_set(&items, nullptr, Next, nullptr);
            const std::string source = "/proc/self/fd/" + std::to_string(fd);
            IG_fltr_metad_update_file(source.c_str(), Target().c_str(), format, 1);
        }
        close(fd);
    }
    ClearCallbacksAndCheckLocks();
    return 0;
}
