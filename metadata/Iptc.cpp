/*
 * Names IPTC record-2 datasets for the kit and keeps the datasets waiting to be written. A list is
 * filled with Add, then walked with Get from index 0 until the answer is false, while
 * IptcDatasetName gives the kit name for a number. FillIptcGroup in the tag list works this way
 * and leaves out datasets without a name.
 */
#include "metadata/Iptc.h"


namespace {

struct SDatasetName {
    int dataset;
    const char* name;
};

// IIM 4, record 2.
constexpr SDatasetName kDatasetNames[] = {
    {0, "RecordVersion"},
    {3, "ObjectTypeReference"},
    {4, "ObjectAttributeReference"},
    {5, "ObjectName"},
    {7, "EditStatus"},
    {8, "EditorialUpdate"},
    {10, "Urgency"},
    {12, "SubjectReference"},
    {15, "Category"},
    {20, "SupplementalCategory"},
    {22, "FixtureIdentifier"},
    {25, "Keywords"},
    {26, "ContentLocationCode"},
    {27, "ContentLocationName"},
    {30, "ReleaseDate"},
    {35, "ReleaseTime"},
    {37, "ExpirationDate"},
    {38, "ExpirationTime"},
    {40, "SpecialInstructions"},
    {42, "ActionAdvised"},
    {45, "ReferenceService"},
    {47, "ReferenceDate"},
    {50, "ReferenceNumber"},
    {55, "DateCreated"},
    {60, "TimeCreated"},
    {62, "DigitalCreationDate"},
    {63, "DigitalCreationTime"},
    {65, "OriginatingProgram"},
    {70, "ProgramVersion"},
    {75, "ObjectCycle"},
    {80, "By-line"},
    {85, "By-lineTitle"},
    {90, "City"},
    {92, "Sublocation"},
    {95, "Province/State"},
    {100, "Country/PrimaryLocationCode"},
    {101, "Country/PrimaryLocationName"},
    {103, "OriginalTransmissionReference"},
    {105, "Headline"},
    {110, "Credit"},
    {115, "Source"},
    {116, "CopyrightNotice"},
    {118, "Contact"},
    {120, "Caption/Abstract"},
    {122, "Writer/Editor"},
    {125, "RasterizedCaption"},
    {130, "ImageType"},
    {131, "ImageOrientation"},
    {135, "LanguageIdentifier"},
    {150, "AudioType"},
    {151, "AudioSamplingRate"},
    {152, "AudioSamplingResolution"},
    {153, "AudioDuration"},
    {154, "AudioOutcue"},
    {200, "ObjectDataPreviewFileFormat"},
    {201, "ObjectDataPreviewFileFormatVersion"},
};

}  // namespace

bool IptcDatasetName(int dataset, const char** name) {
    if (!name) return false;
    *name = nullptr;
    // A plain walk finds the number, so the table needs no order: 25 gives "Keywords", while 1,
    // which is not listed, leaves the null set above and answers false.
    for (const auto& entry : kDatasetNames) {
        if (entry.dataset == dataset) {
            *name = entry.name;
            return true;
        }
    }
    return false;
}

void CIptcEntryList::Add(DWORD dataset, const CString& text, DWORD record) {
    if (text.IsEmpty()) return;
    // Entries with the same number are kept side by side, as repeated datasets such as 25
    // (Keywords) need.
    m_entries.emplace_back(dataset, text, record);
}

bool CIptcEntryList::Get(int index, CIptcEntry& out) const {
    if (index < 0 || size_t(index) >= m_entries.size()) {
        // The caller's entry is reset in full, so one reused through a loop does not keep the last
        // dataset after the end.
        out.m_dwDataset = 0;
        out.m_dwRecord = 2;
        out.m_strText.Empty();
        return false;
    }
    out = m_entries[size_t(index)];
    return true;
}
