// The metafile writers on the whole path a host takes: a 4000 x 3000 RGB
// picture written by EncodeEMF into a disk file, against a plain write of the
// same DIB bytes into a file synced as the writer's replacement syncs its
// output; and 10 000 filled and stroked squares as shapes of one vector layer.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchImages.h"
#include "bench/EncodeVsChild.h"
#include "framework/files/QFileDisk.h"
#include "framework/host/ImageRecords.h"
#include "platform/memory/LockedBlock.h"
#include "vector/metafile/MetafileCodec.h"

namespace {

using bench_images::kHeight;
using bench_images::kWidth;

// One folder for the whole run, made on first use and held until the program ends, so the paths
// built from it stay valid in all the benchmarks.
const std::string& Folder() {
    static const bench_vs_child::CScratchFolder scratch("kff-metafile-bench");
    return scratch.Path();
}

// Row bytes rounded up to a multiple of 4, as a DIB needs. 4000 pixels give 12000, which stays as
// it is; 5 pixels would give 15 and be rounded to 16.
constexpr size_t kStride = (size_t(kWidth) * 3 + 3) & ~size_t(3);

const QmmHandle& Dib() { return bench_images::PhotoDib(); }

// 10 000 squares of four straight points in a 100 x 100 grid.
const std::vector<SShapeData>& Squares() {
    // Built once and kept for the whole run. The encoder is lent the node blocks again in each
    // iteration, so they must not be freed in between.
    static const std::vector<SShapeData> shapes = [] {
        std::vector<SShapeData> out(10000);
        for (size_t i = 0; i < out.size(); ++i) {
            SShapeData& s = out[i];
            s.nShapeType = 2;
            s.bVisible = 1;
            s.oStrokeGroup.bFilled = 1;
            s.oStrokeGroup.bStroked = 1;
            s.oStrokeGroup.dLineWidth = 1;
            // The odd multiplier spreads neighbouring indices over the colours and gives no two of
            // the 10 000 shapes the same one. Index 1 yields 0x9E3779B1, of which the low 24 bits,
            // 0x3779B1, are kept.
            s.oStrokeGroup.styFill.dwColor = uint32_t(i * 2654435761u) & 0xFFFFFF;
            // Shape 205 lies in column 5 and row 2, at x 200 and y 60. A 30 x 20 figure in a 40 x
            // 30 cell leaves a gap of 10 both ways, so the shapes don't overlap.
            const double x = double(i % 100) * 40, y = double(i / 100) * 30;
            SShapeNode n[4] = {};
            const double corners[4][2] = {{x, y}, {x + 30, y}, {x + 30, y + 20}, {x, y + 20}};
            for (int k = 0; k < 4; ++k) {
                // Both control points sit on the node itself, which makes the sides straight.
                n[k].dX = n[k].dInX = n[k].dOutX = corners[k][0];
                n[k].dY = n[k].dInY = n[k].dOutY = corners[k][1];
            }
            n[0].bFigureStart = 1;
            n[3].wNodeFlags = 0x80;
            CLockedBlock nodes = CLockedBlock::Allocate(sizeof n);
            std::memcpy(nodes.Data(), n, sizeof n);
            // The handle moves from the local block to the shape record, so the nodes outlive this
            // round of the loop.
            s.hNodes = nodes.Detach().Detach();
            s.nNodeCount = 4;
        }
        return out;
    }();
    return shapes;
}

// What the callbacks serve during an encode. A benchmark sets either pDib or pShapes and leaves
// the other null, and that choice decides what the callbacks answer. Both pointers are borrowed.
struct SServed {
    const QmmHandle* pDib = nullptr;
    const std::vector<SShapeData>* pShapes = nullptr;
    size_t nNext = 0;
};

// The context holds the bytes of a pointer to the SServed, not the record itself. They are copied
// out with memcpy, the counterpart of the copy made in Encode, so the alignment of the context
// doesn't matter.
SServed& Of(void* context) {
    SServed* served;
    std::memcpy(&served, context, sizeof served);
    return *served;
}

bool Encode(SServed& served, const std::string& path) {
    // Static functions, because the table takes plain function pointers. All state reaches them
    // through the context argument.
    struct SHost {
        static CErrorAutoThrow Attributes(void* c, SGraphicAttributes* a) {
            a->nWidth = kWidth;
            a->nHeight = kHeight;
            a->nLayerCount = Of(c).pShapes ? 1 : 0;
            return CErrorAutoThrow();
        }
        static CErrorAutoThrow Image(void* c, QmmHandle* dib) {
            // With shapes served, the handle is left as the encoder passed it.
            if (Of(c).pDib) *dib = *Of(c).pDib;
            return CErrorAutoThrow();
        }
        static bool Vectors(void* c) { return Of(c).pShapes != nullptr; }
        static CErrorAutoThrow Creator(void*, SCreatorData*) { return CErrorAutoThrow(); }
        static CErrorAutoThrow Layer(void* c, SLayerData* l) {
            l->nLayerType = 3;
            l->nShapeCount = int32_t(Of(c).pShapes->size());
            // Starts the shapes over for this layer. The SServed lives through all iterations, so
            // without this the second encode would go on past the last shape.
            Of(c).nNext = 0;
            return CErrorAutoThrow();
        }
        // Gives out the shapes in list order, one per call. It relies on being asked no more often
        // than the nShapeCount that Layer reported.
        static CErrorAutoThrow Shape(void* c, SShapeData* s) {
            *s = (*Of(c).pShapes)[Of(c).nNext++];
            // The copy still carries the cached list's own hNodes, which the next encode needs
            // again.
            s->bPathShared = 1;  // lent
            return CErrorAutoThrow();
        }
    };
    tSFILECALLBACKS table{};
    table.dwSize = sizeof table;
    table.lpfnGetGraphicAttributes = &SHost::Attributes;
    table.lpfnGetDIB = &SHost::Image;
    table.lpfnQueryVectorExportOption = &SHost::Vectors;
    table.lpfnGetCreatorData = &SHost::Creator;
    table.lpfnGetLayer = &SHost::Layer;
    table.lpfnGetShapes = &SHost::Shape;
    // A named variable, since the bytes of the pointer are what is copied into the context. The
    // record it points to must live until EncodeEMF returns.
    SServed* pointer = &served;
    std::memcpy(table.Context.bytes, &pointer, sizeof pointer);
    tSFILEREQUEST request;
    CQFileDisk file(path.c_str());
    request.pFile = &file;
    request.pCallbacks = &table;
    if (!SetRequestPath(request.szFileName, path.c_str())) return false;
    return EncodeEMF(&request) == eErrNone;
}

// The 40-byte header and the padded rows: 40 + 12000 x 3000 = 36000040. Both disk benchmarks count
// these bytes, whatever the size of the file written, so their rates can be compared.
constexpr int64_t kDibBytes = int64_t(40 + kStride * kHeight);

void BM_EncodeEmfImageToDisk(benchmark::State& state) {
    SServed served;
    served.pDib = &Dib();
    const std::string path = Folder() + "/image.emf";
    for (auto _ : state) {
        if (!Encode(served, path)) {
            state.SkipWithError("the writer failed");
            return;
        }
    }
    // Read after the loop, from the file the last iteration left.
    state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * kDibBytes);
}
// Real time is used because waiting for the disk takes hardly any processor time and would
// otherwise be missed.
BENCHMARK(BM_EncodeEmfImageToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes written once and synced: what any writer of the picture must at least do.
void BM_PlainDibWriteToDisk(benchmark::State& state) {
    // Locked once outside the loop, so the lock isn't part of the timed work.
    const CLockedBlock dib(Dib().Get());
    const std::string path = Folder() + "/plain.dib";
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        size_t done = 0;
        // write may take fewer bytes than it is offered, so the loop goes on from where it
        // stopped. A failed open skips the loop and is caught by the check below.
        while (fd >= 0 && done < dib.Size()) {
            const ssize_t n = ::write(fd, dib.Data() + done, dib.Size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        // The sync comes last and is reached only when all bytes were written. Without it the time
        // would be that of a copy into the system's cache.
        const bool ok = fd >= 0 && done == dib.Size() && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            state.SkipWithError("the write failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kDibBytes);
}
BENCHMARK(BM_PlainDibWriteToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeEmf10000Shapes(benchmark::State& state) {
    SServed served;
    served.pShapes = &Squares();
    const std::string path = Folder() + "/shapes.emf";
    for (auto _ : state) {
        if (!Encode(served, path)) {
            state.SkipWithError("the writer failed");
            return;
        }
    }
    state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
    // Counted in shapes, as the cost here lies in the records and not in pixel bytes.
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_EncodeEmf10000Shapes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
