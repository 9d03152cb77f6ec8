// CExif: the GPS record and its accessors.
#include "metadata/CExif.h"
#include "metadata/CExifAccess.h"
#include "platform/windows/WinDefs.h"

using namespace exif_detail;

// Keeps the GPS record, a block whose handle sits in the main record, and generates its accessors
// from two macros that forward to CExifAccess. Getters reach the record through TestGPS, which
// only looks and never allocates, so reading leaves the tree unchanged. Setters go through
// CheckGPS, which creates the main record and then the GPS record when they are missing. Both
// functions drop their own lock on return, and the accessor then locks main and GPS again for the
// copy. Exceptions end here as FALSE.
int CExif::TestGPS() {
    try {
        if (!TestMain()) return FALSE;
        TRecordLock<SExifMain> main(m_hMain);
        // The lock itself may have failed, so it is tested before the handle is read through it.
        return main && main->hGPS != nullptr;
    } catch (const CQException&) {
        return FALSE;
    }
}

// Safe to repeat: an existing record is kept with its contents. A new one comes from zeroed
// memory, so bPresent is 0 in its fields and getters report 102 until a setter has run.
int CExif::CheckGPS() {
    try {
        if (!CheckMain()) return FALSE;
        TRecordLockOrThrow<SExifMain> main(m_hMain);
        if (main->hGPS) return TRUE;
        QmmHandle gps = _QMM_AllocEX(sizeof(SExifGPS), true, eQmmMethodZeroed, QMM_HERE);
        StoreHandle(main->hGPS, gps);
        // The answer comes from the handle in the main record, since that is what the following
        // TRecordPath will lock.
        return main->hGPS != nullptr;
    } catch (const CQException&) {
        return FALSE;
    }
}

// The element count is deduced from the field's type and is not passed by the caller, whose buffer
// must hold the whole array. Type must equal the field's element type or template deduction fails.
#define KFF_GPS_FIXED(Name, Field, Type)                                                  \
    CErrorAutoThrow CExif::Get##Name(Type* value) {                                       \
        return CExifAccess::GetFixed(*this, &SExifGPS::Field, value);                     \
    }                                                                                     \
    CErrorAutoThrow CExif::Put##Name(const Type* value) {                                 \
        return CExifAccess::PutFixed(*this, &SExifGPS::Field, value);                     \
    }

// The element size of 1 makes count a number of bytes. The setter takes references but hands them
// on by value, so the caller's pointer and count stay as they were.
#define KFF_GPS_VAR(Name)                                                                 \
    CErrorAutoThrow CExif::Get##Name(CComQIPtr<IBinAccessor>& block, uint32_t& count) {  \
        return CExifAccess::GetVar(*this, &SExifGPS::Name, 1, block, count);              \
    }                                                                                     \
    CErrorAutoThrow CExif::Put##Name(unsigned char*& data, uint32_t& count) {            \
        return CExifAccess::PutVar<SExifGPS, unsigned char>(*this, &SExifGPS::Name, data, count); \
    }

KFF_GPS_FIXED(GPSVersion, GPSVersion, unsigned char)
KFF_GPS_FIXED(GPSLatitude, GPSLatitude, tagRational)
KFF_GPS_FIXED(GPSLatitudeRef, GPSLatitudeRef, unsigned char)
KFF_GPS_FIXED(GPSLongitude, GPSLongitude, tagRational)
KFF_GPS_FIXED(GPSLongitudeRef, GPSLongitudeRef, unsigned char)
KFF_GPS_FIXED(GPSAltitude, GPSAltitude, tagRational)
KFF_GPS_FIXED(GPSAltitudeRef, GPSAltitudeRef, unsigned char)
KFF_GPS_FIXED(GPSTimeStamp, GPSTimeStamp, tagRational)
KFF_GPS_VAR(GPSSatellites)
KFF_GPS_FIXED(GPSStatus, GPSStatus, unsigned char)
KFF_GPS_FIXED(GPSMeasureMode, GPSMeasureMode, unsigned char)
KFF_GPS_FIXED(GPSDOP, GPSDOP, tagRational)
KFF_GPS_FIXED(GPSSpeed, GPSSpeed, tagRational)
KFF_GPS_FIXED(GPSSpeedRef, GPSSpeedRef, unsigned char)
KFF_GPS_FIXED(GPSTrack, GPSTrack, tagRational)
KFF_GPS_FIXED(GPSTrackRef, GPSTrackRef, unsigned char)
KFF_GPS_FIXED(GPSImageDirection, GPSImageDirection, tagRational)
KFF_GPS_FIXED(GPSImageDirectionRef, GPSImageDirectionRef, unsigned char)
KFF_GPS_VAR(GPSMapDatum)
KFF_GPS_FIXED(GPSDestinationLatitude, GPSDestinationLatitude, tagRational)
KFF_GPS_FIXED(GPSDestinationLatitudeRef, GPSDestinationLatitudeRef, unsigned char)
KFF_GPS_FIXED(GPSDestinationLongitude, GPSDestinationLongitude, tagRational)
KFF_GPS_FIXED(GPSDestinationLongitudeRef, GPSDestinationLongitudeRef, unsigned char)
KFF_GPS_FIXED(GPSDestinationBearing, GPSDestinationBearing, tagRational)
KFF_GPS_FIXED(GPSDestinationBearingRef, GPSDestinationBearingRef, unsigned char)
KFF_GPS_FIXED(GPSDestinationDistance, GPSDestinationDistance, tagRational)
KFF_GPS_FIXED(GPSDestinationDistanceRef, GPSDestinationDistanceRef, unsigned char)
KFF_GPS_VAR(GPSProcessingMethod)
KFF_GPS_VAR(GPSAreaInformation)
KFF_GPS_FIXED(GPSDateStamp, GPSDateStamp, unsigned char)
KFF_GPS_FIXED(GPSDifferential, GPSDifferential, uint16_t)

#undef KFF_GPS_FIXED
#undef KFF_GPS_VAR
