// A host for tests: a request and a callback table whose answers a test sets
// and whose calls it records in order; any entry can be made absent, made to
// fail with a code, or given its own handler; progress can cancel after N
// reports. It also checks that a finished request left no block or lock.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/host/FileRequest.h"
#include "framework/files/QFile.h"
#include "platform/memory/QMemory.h"

namespace kff_test {

// Index (0 to 81) of a table entry.
template <class R, class... P>
int EntryIndex(R (*tSFILECALLBACKS::*entry)(void*, P...)) {
    static tSFILECALLBACKS probe;
    const auto offset = reinterpret_cast<const char*>(&(probe.*entry)) -
                        reinterpret_cast<const char*>(&probe.lpfnWantAlphaChannels);
    return static_cast<int>(offset / sizeof(void*));
}

// Name of entry i, as in the table ("lpfnPutDIB").
const char* EntryName(int index);
int EntryIndexByName(const std::string& name);

class CTestHost {
public:
    CTestHost();
    ~CTestHost();
    CTestHost(const CTestHost&) = delete;
    CTestHost& operator=(const CTestHost&) = delete;

    tSFILEREQUEST& Request() { return m_request; }
    tSFILECALLBACKS& Table() { return m_table; }

    // Every entry is present by default; questions answer false, other entries succeed.
    template <class R, class... P>
    void Remove(R (*tSFILECALLBACKS::*entry)(void*, P...)) {
        m_table.*entry = nullptr;
    }
    void RemoveAll();
    void SetAnswer(CallbackQuestion<> question, bool answer) { m_answers[EntryIndex(question)] = answer; }
    template <class... P>
    void FailWith(CallbackEntry<P...> entry, QuorErrorCode code) {
        m_failures[EntryIndex(entry)] = code;
    }
    // Own behaviour for an entry: any callable that takes the entry's arguments
    // after the Context and returns what the entry returns.
    template <class R, class... P, class F>
        requires std::is_invocable_r_v<R, F&, P...>
    void On(R (*tSFILECALLBACKS::*entry)(void*, P...), F&& handler) {
        m_handlers[EntryIndex(entry)] = std::function<R(P...)>(std::forward<F>(handler));
    }

    // Progress: the request's control reports through this host; the Nth report
    // (1 = the first) and every later one answer "cancel". 0: never.
    void CancelAfterReports(int n) { m_nCancelAfter = n; }
    int ReportCount() const { return m_nReports; }
    int QueryCancelCount() const { return m_nCancelQueries; }
    void CancelOnQuery(bool cancel) { m_bCancelOnQuery = cancel; }

    // The entries called, in order, by name.
    const std::vector<std::string>& Calls() const { return m_calls; }
    int CallCount(const std::string& name) const;

    // What the decoder delivered as blocks (PutDIB, PutDIBAndAlpha, PutMemoryBlock,
    // PutDataBuffer, PutExifData, the palette of PutPalette), in order.
    const std::vector<QmmHandle>& DeliveredBlocks() const { return m_blocks; }
    // Drops every block the host still holds.
    void ReleaseDeliveries();

    // Live blocks and open locks above what existed when the host was built,
    // after the host's own deliveries are released. Empty text: nothing left.
    std::string LeakReport();

    // Dispatch from the thunks (public for them only).
    template <class R, class... P>
    R Dispatch(int index, P... args);

private:
    void Keep(IBinAccessor* block) {
        if (block) m_blocks.emplace_back(block);
    }
    void Keep(SPaletteData* palette);
    template <class T>
    void Keep(T) {}

    static int32_t OnProgress(CStatusControl* control);
    static int32_t OnQueryCancel(CStatusControl* control);

    tSFILEREQUEST m_request;
    tSFILECALLBACKS m_table{};
    std::map<int, bool> m_answers;
    std::map<int, QuorErrorCode> m_failures;
    std::map<int, std::any> m_handlers;
    std::vector<std::string> m_calls;
    std::vector<QmmHandle> m_blocks;
    int m_nCancelAfter = 0;
    int m_nReports = 0;
    int m_nCancelQueries = 0;
    bool m_bCancelOnQuery = false;
    int64_t m_nBaseBlocks;
    int64_t m_nBaseLocks;
};

// A do-nothing file object, for request checks that must not touch a real file.
class CNullFile : public vcQFile {
public:
    void Open(OpenReason reason) override { m_eReason = reason; }
    void Write(void* const, uint32_t) override {}
    void Flush() override {}
    uint32_t Read(void*, uint32_t, bool exact) override {
        if (exact) ThrowQuorError(eErrFileRead);
        return 0;
    }
    void Close() override {
        m_eReason = eNotOpen;
        ++m_nCloses;
    }
    void Delete() override {}
    uint32_t GetFileSize() const override { return 0; }
    uint32_t Seek(int32_t, OriginForSeek) override { return 0; }
    const char* GetFilePathname() const override { return ""; }

    OpenReason m_eReason = eNotOpen;
    int m_nCloses = 0;
};

}  // namespace kff_test
