// The camera picture reader: a file coder that lets the camera driver describe
// and decode the whole file, and delivers the attributes, the thumbnail as a
// composite image and the picture as a 24-bit packed DIB.
#pragma once

#include <cstdint>

#include "framework/files/FileCoder.h"
#include "raster/kdc/KdcCodec.h"
#include "raster/kdc/kdcdriver.h"

namespace kdc {

// Largest input a driver may ask to be given, and largest work buffer it may
// ask for: a driver that answers more is refused rather than trusted.
constexpr uint32_t kMaxDriverInputBytes = uint32_t(1) << 28;
constexpr uint32_t kMaxDriverWorkBytes = uint32_t(1) << 28;

class CKdcFileCoder : public CFileCoder {
public:
    CKdcFileCoder();
    ~CKdcFileCoder();

    CErrorAutoThrow DoEncode() override;
    CErrorAutoThrow DoDecode() override;

    CDC120Driver& Binding() { return m_binding; }

private:
    CErrorAutoThrow OpenDriver();
    CErrorAutoThrow CloseDriver();
    CErrorAutoThrow OpenCamera();
    CErrorAutoThrow CloseCamera();
    CErrorAutoThrow ReadPictInfo();
    CErrorAutoThrow ReadThumbnail(QmmHandle& out);
    CErrorAutoThrow ReadPicture(QmmHandle& out);
    void DecodeSteps();

    static int32_t OnData(const uint8_t* source, uint32_t offset, uint32_t count, void* context);
    static int32_t OnProgress(uint32_t, int16_t position, uint32_t, void* context);

    QmmHandle m_data;
    uint32_t m_dwDataSize = 0;
    bool m_bDriverOpen = false;
    bool m_bCameraOpen = false;
    bool m_bPictInfoValid = false;
    uint8_t* m_pPixels = nullptr;
    size_t m_nPixelBytes = 0;  // of the area m_pPixels points at
    SDCCameraRecord m_camera{};
    SDCDriverRecord m_driver{};
    SDCPictInfo m_pictInfo{};
    CDC120Driver m_binding;
};

}  // namespace kdc
