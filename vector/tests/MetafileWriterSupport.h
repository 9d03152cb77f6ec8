// Shapes, text groups and documents the metafile writers' tests hand to the
// converters and the encoders through the test host.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "platform/gdi/Gdi.h"
#include "platform/memory/LockedBlock.h"
#include "tests/support/TestHost.h"

namespace metafile_writer_test {

using kff_test::CTestHost;

// A COLORREF keeps red in its low byte and blue in its third, so red is 0x0000FF here, the reverse
// of the 0xRRGGBB order.
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kBlue = 0xFF0000;

// --- Shapes ------------------------------------------------------------------------

struct SPoint {
    // The member order matters, since the tests fill points by position: x, y, start, close, the
    // in control, the out control, then curve. {x, y, true} is a straight corner that opens a
    // figure.
    double x, y;
    bool start = false;
    bool close = false;
    double inX = 0, inY = 0, outX = 0, outY = 0;  // controls; (0, 0) with `curve` false: the anchor
    bool curve = false;
};

// A straight point gets both controls on its own anchor, so an edge between two such points is a
// Bezier curve that runs as a line.
inline SShapeNode Node(const SPoint& p) {
    SShapeNode n{};
    n.dX = p.x, n.dY = p.y;
    n.dInX = p.curve ? p.inX : p.x, n.dInY = p.curve ? p.inY : p.y;
    n.dOutX = p.curve ? p.outX : p.x, n.dOutY = p.curve ? p.outY : p.y;
    n.bFigureStart = p.start ? 1 : 0;
    n.wNodeFlags = p.close ? 0x80 : 0;
    return n;
}

// Returns a block of exactly the given size that the caller owns. The detaching keeps the local
// holder from releasing it on return, so each result has to end up in a shape that FreeShape
// clears.
inline IBinAccessor* OwnedBlock(const void* data, size_t bytes) {
    CLockedBlock block = CLockedBlock::Allocate(bytes);
    std::memcpy(block.Data(), data, bytes);
    return block.Detach().Detach();
}

// A path shape the test owns; FreeShape gives its blocks back.
struct CShape {
    SShapeData s;
    CShape(uint32_t type, const std::vector<SPoint>& points, bool filled, bool stroked) {
        s.nShapeType = type;
        s.bVisible = 1;
        s.oStrokeGroup.bFilled = filled;
        s.oStrokeGroup.bStroked = stroked;
        s.oStrokeGroup.styFill.dwColor = kRed;
        s.oStrokeGroup.styStroke.dwColor = kBlue;
        s.oStrokeGroup.dLineWidth = 1;
        std::vector<SShapeNode> nodes;
        for (const SPoint& p : points) nodes.push_back(Node(p));
        // The block holds the nodes and no spare room, which lets a test claim one node too many
        // and go past its end. Without points no block is made and the count is 0.
        if (!nodes.empty()) s.hNodes = OwnedBlock(nodes.data(), nodes.size() * sizeof(SShapeNode));
        s.nNodeCount = uint32_t(nodes.size());
    }
    ~CShape() { (void)FreeShape(&s); }
    // A copy would hold the same block pointers, and both destructors would hand them to
    // FreeShape.
    CShape(const CShape&) = delete;
    CShape& operator=(const CShape&) = delete;
};

// Corners run (x, y), right, down, left. The close flag goes on whichever point is last: the
// fourth corner, or the fifth point when the first corner is repeated.
inline std::vector<SPoint> Square(double x, double y, double side, bool closeFlag = true, bool repeatFirst = false) {
    std::vector<SPoint> p = {{x, y, true}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    if (repeatFirst) p.push_back({x, y});
    p.back().close = closeFlag;
    return p;
}


// A closed ellipse of four Bezier quarters about (cx, cy).
inline std::vector<SPoint> Ellipse(double cx, double cy, double rx, double ry) {
    // The usual factor 4/3 * (sqrt(2) - 1), which makes a cubic Bezier follow a quarter of an
    // ellipse closely.
    const double k = 0.5522847498;
    return {{cx + rx, cy, true, false, cx + rx, cy - k * ry, cx + rx, cy + k * ry, true},
            {cx, cy + ry, false, false, cx + k * rx, cy + ry, cx - k * rx, cy + ry, true},
            {cx - rx, cy, false, false, cx - rx, cy + k * ry, cx - rx, cy - k * ry, true},
            {cx, cy - ry, false, true, cx - k * rx, cy - ry, cx + k * rx, cy - ry, true}};
}

// --- Text ------------------------------------------------------------------------

// A text group: a marker, the font run, then one element a character code.
struct CText {
    SShapeData s;
    // The arguments m0 and m1 turn the text: (1, 0) leaves it level and (0, 1) turns it a quarter.
    // Two codes make four elements, as the marker and the font run come first.
    CText(const std::vector<uint32_t>& codes, uint8_t charset, const char* face, uint8_t alignment = 0,
          double m0 = 1, double m1 = 0, bool fontRun = true) {
        s.nShapeType = 1;
        s.bVisible = 1;
        s.nAlignment = alignment;
        const double matrix[9] = {m0, m1, 30, -m1, m0, 0, 0, 0, 1};
        std::memcpy(s.adTextMatrix, matrix, sizeof matrix);
        s.adTextMatrix[5] = 60;  // the baseline's start at (30, 60)
        std::vector<STextElement> e(2 + codes.size());
        e[0].nKind = 3;
        e[0].dwCode = 2;
        if (fontRun) {
            e[1].nKind = 2;
            e[1].dFontHeight = -20;
            e[1].nWeight = 700;
            e[1].nCharSet = charset;
            e[1].dCharSpacing = 2.7;
            std::strcpy(e[1].szFaceName, face);
            e[1].oStrokeGroup.styFill.dwColor = kBlue;
        } else {
            // Without a font run the second element becomes another marker, so the characters
            // still begin at index 2 and the count stays the same.
            e[1].nKind = 3;
        }
        for (size_t i = 0; i < codes.size(); ++i) {
            e[2 + i].nKind = 1;
            e[2 + i].dwCode = codes[i];
        }
        s.hElements = OwnedBlock(e.data(), e.size() * sizeof(STextElement));
        s.nElementCount = uint32_t(e.size());
    }
    ~CText() { (void)FreeShape(&s); }
    CText(const CText&) = delete;
    CText& operator=(const CText&) = delete;
};


// --- Documents ---------------------------------------------------------------------

// A document of the given size whose layers the test host serves.
struct SDocument {
    int width = 640;
    int height = 480;
    bool vectors = true;
    // The shapes are borrowed: whoever fills this keeps each CShape or CText alive until the
    // encoder has finished.
    std::vector<std::vector<const SShapeData*>> layers;  // each a vector layer
    QmmHandle dib;
};

// The handlers hold a reference to doc, so it must outlive the host's use of them, and changes
// made to it after this call are seen by most handlers.
inline void Serve(CTestHost& host, const SDocument& doc) {
    host.On(&tSFILECALLBACKS::lpfnGetGraphicAttributes,
            [&doc](SGraphicAttributes* a) {
                a->nWidth = doc.width;
                a->nHeight = doc.height;
                a->nLayerCount = uint32_t(doc.layers.size());
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetDIB, [&doc](QmmHandle* out) {
                *out = doc.dib;
                return CErrorAutoThrow();
            });
    host.SetAnswer(&tSFILECALLBACKS::lpfnQueryVectorExportOption, doc.vectors);
    // The two counters are shared pointers because the layer and shape handlers are separate
    // closures that must see the same position.
    auto layer = std::make_shared<size_t>(0);
    auto shape = std::make_shared<size_t>(0);
    host.On(&tSFILECALLBACKS::lpfnGetLayer,
            [&doc, layer, shape](SLayerData* l) {
                if (*layer >= doc.layers.size()) return CErrorAutoThrow(eErrInvalidParameter);
                l->nLayerType = 3;
                // The counter moves on here, so it is one past the layer being served; the shape
                // handler therefore reads layers[*layer - 1] and needs a layer fetch before it.
                l->nShapeCount = int32_t(doc.layers[(*layer)++].size());
                *shape = 0;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetShapes,
            [&doc, layer, shape](SShapeData* s) {
                // Lent: the shared flag keeps FreeShape off the test's blocks.
                *s = *doc.layers[*layer - 1][(*shape)++];
                // Type 1 is text, whose block is the element list; the other types own a node
                // list, which has its own flag.
                if (s->nShapeType == 1)
                    s->bTextShared = 1;
                else
                    s->bPathShared = 1;
                return CErrorAutoThrow();
            });
}

}  // namespace metafile_writer_test
