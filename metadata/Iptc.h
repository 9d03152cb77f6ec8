// IPTC datasets as the IPTC paths share them: the kit item name of an IIM
// record-2 dataset number, and the list of datasets to write.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/mfc/CString.h"
#include "platform/windows/WinTypes.h"

// The name of an IIM record-2 dataset: true and a name that lives as long as
// the library for a listed number; false and null for every other number.
bool IptcDatasetName(int dataset, const char** name);

// One dataset: its number, its text and its record (2, or 1 for the coded
// character set that says how record 2's texts are encoded).
class CIptcEntry {
public:
    CIptcEntry() : m_dwDataset(0) {}
    CIptcEntry(DWORD dataset, const CString& text, DWORD record = 2)
        : m_strText(text), m_dwDataset(dataset), m_dwRecord(record) {}
    CIptcEntry(const CIptcEntry& other) = default;
    CIptcEntry& operator=(const CIptcEntry& other) = default;
    virtual ~CIptcEntry() = default;

    CString m_strText;
    DWORD m_dwDataset;
    DWORD m_dwRecord = 2;
};

// Datasets in the order they were added; none has an empty text.
class CIptcEntryList {
public:
    CIptcEntryList() = default;
    virtual ~CIptcEntryList() = default;

    // Appends the dataset unless its text is empty.
    void Add(DWORD dataset, const CString& text, DWORD record = 2);
    // Copies entry `index` into `out`; false, and dataset 0 with an empty text, outside the list.
    bool Get(int index, CIptcEntry& out) const;

    std::vector<CIptcEntry> m_entries;
};
