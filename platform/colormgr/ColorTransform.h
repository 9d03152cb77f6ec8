// One colour conversion the colour manager makes for the library's own image
// transforms; not part of what hosts see.
#pragma once

#include <cstdint>

#include "platform/colormgr/ColorManager.h"

// Sample layouts of the rows a colour transform converts.
enum EColorSamples : int32_t {
    eColorSamplesBGR8,
    eColorSamplesBGRA8,
    eColorSamplesBGR16,
    eColorSamplesBGRA16,
    eColorSamplesCMYK8,
    eColorSamplesKCMY8,
    eColorSamplesKCMY16,
};

// One colour conversion between two sample layouts, made by the colour
// manager; empty when it could not be made. Moves only.
class CColorTransform {
public:
    CColorTransform() = default;
    ~CColorTransform();
    CColorTransform(CColorTransform&& other) noexcept;
    CColorTransform& operator=(CColorTransform&& other) noexcept;
    CColorTransform(const CColorTransform&) = delete;
    CColorTransform& operator=(const CColorTransform&) = delete;

    bool IsValid() const { return m_hTransform != nullptr; }
    // `count` pixels from `in` into `out`, which may be `in`.
    void Apply(const void* in, void* out, uint32_t count) const;

private:
    friend class CColorManager;
    explicit CColorTransform(void* transform) : m_hTransform(transform) {}
    void* m_hTransform = nullptr;
};
