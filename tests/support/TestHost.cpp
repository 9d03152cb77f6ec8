/*
 * Routes every entry of the callback table to the test host that owns it. The constructor fills
 * the table with generated thunks; a thunk finds its host through the context and calls Dispatch,
 * which records the name and then picks a set failure, a handler or a default answer. Progress
 * callbacks get no context, so they use the current host of the thread. Delivered blocks stay with
 * the host until they are released, which LeakReport does before it counts.
 */
#include "tests/support/TestHost.h"

#include <cstring>
#include <sstream>
#include <type_traits>

#include "platform/memory/QmmTestHooks.h"

namespace kff_test {
namespace {

// Indexes, names and thunks all come from the same entry list, so they stay in step. The indexes
// must also match those EntryIndex works out from field offsets, since settings are stored under
// these.
enum EEntryIndex {
#define KFF_ENTRY_INDEX(ret, name, params, args, offset) eIndex_##name,
    KFF_CALLBACK_ENTRIES(KFF_ENTRY_INDEX)
#undef KFF_ENTRY_INDEX
    eIndexCount
};
static_assert(eIndexCount == kCallbackEntryCount);

const char* const kEntryNames[] = {
#define KFF_ENTRY_NAME(ret, name, params, args, offset) #name,
    KFF_CALLBACK_ENTRIES(KFF_ENTRY_NAME)
#undef KFF_ENTRY_NAME
};

constexpr uint32_t kTestHostMagic = 0x54455354;  // "TEST"

// The host built last on this thread; progress reports and cancel queries go to it.
thread_local CTestHost* g_pCurrentHost = nullptr;

CTestHost* HostOf(void* context) {
    auto* ctx = static_cast<decltype(tSFILECALLBACKS::Context)*>(context);
    return static_cast<CTestHost*>(ctx->conduit.pObject);
}

// Drops the context and passes on the other arguments. Their deduced types must equal those of the
// entry, because Dispatch casts the stored handler to exactly that function type.
template <class R>
struct Invoker {
    CTestHost* host;
    int index;
    template <class... P>
    R operator()(void*, P... args) const {
        return host->template Dispatch<R, P...>(index, args...);
    }
};

#define KFF_THUNK(ret, name, params, args, offset) \
    ret Thunk_##name params { return Invoker<ret>{HostOf(ctx), eIndex_##name} args; }
KFF_CALLBACK_ENTRIES(KFF_THUNK)
#undef KFF_THUNK

}  // namespace

const char* EntryName(int index) {
    return index >= 0 && index < kCallbackEntryCount ? kEntryNames[index] : "?";
}

int EntryIndexByName(const std::string& name) {
    for (int i = 0; i < kCallbackEntryCount; ++i)
        if (name == kEntryNames[i]) return i;
    return -1;
}

CTestHost::CTestHost()
    : m_nBaseBlocks(qmm_test::LiveBlocks()), m_nBaseLocks(qmm_test::OpenLocks()) {
    m_table.dwSize = sizeof(tSFILECALLBACKS);
    m_table.Context.conduit.dwMagic = kTestHostMagic;
    m_table.Context.conduit.pObject = this;
#define KFF_SET_THUNK(ret, name, params, args, offset) m_table.name = &Thunk_##name;
    KFF_CALLBACK_ENTRIES(KFF_SET_THUNK)
#undef KFF_SET_THUNK
    m_request.pCallbacks = &m_table;
    m_request.Status.m_pfnProgress = &CTestHost::OnProgress;
    m_request.Status.m_pfnQueryCancel = &CTestHost::OnQueryCancel;
    g_pCurrentHost = this;
}

CTestHost::~CTestHost() {
    // A newer host may have taken the place, and then it must stay. With no current host, progress
    // answers 0 and counts nothing.
    if (g_pCurrentHost == this) g_pCurrentHost = nullptr;
}

void CTestHost::RemoveAll() {
#define KFF_CLEAR(ret, name, params, args, offset) m_table.name = nullptr;
    KFF_CALLBACK_ENTRIES(KFF_CLEAR)
#undef KFF_CLEAR
}

int CTestHost::CallCount(const std::string& name) const {
    int n = 0;
    for (const auto& call : m_calls)
        if (call == name) ++n;
    return n;
}

void CTestHost::Keep(SPaletteData* palette) {
    // The host takes the palette block over with the record's reference.
    if (palette && palette->hPalette) {
        // Attach takes the record's reference without adding one, so dropping the handle releases
        // it.
        QmmHandle h;
        h.Attach(palette->hPalette);
        m_blocks.push_back(std::move(h));
    }
}

void CTestHost::ReleaseDeliveries() { m_blocks.clear(); }

std::string CTestHost::LeakReport() {
    // Kept deliveries would otherwise count as leaks. DeliveredBlocks is empty afterwards, so
    // blocks must be examined before this call.
    ReleaseDeliveries();
    std::ostringstream out;
    const int64_t blocks = qmm_test::LiveBlocks() - m_nBaseBlocks;
    const int64_t locks = qmm_test::OpenLocks() - m_nBaseLocks;
    if (blocks != 0) out << blocks << " block(s) left alive; ";
    if (locks != 0) out << locks << " lock(s) left open";
    return out.str();
}

template <class R, class... P>
R CTestHost::Dispatch(int index, P... args) {
    m_calls.emplace_back(EntryName(index));
    if constexpr (std::is_same_v<R, bool>) {
        auto handler = m_handlers.find(index);
        // A handler wins over a set answer; with neither, the question answers false.
        if (handler != m_handlers.end()) return std::any_cast<std::function<R(P...)>&>(handler->second)(args...);
        auto answer = m_answers.find(index);
        return answer != m_answers.end() && answer->second;
    } else {
        // A set failure comes first, so it hides a handler for the same entry, and nothing
        // delivered in that call is kept.
        auto failure = m_failures.find(index);
        if (failure != m_failures.end()) return CErrorAutoThrow(failure->second);
        auto handler = m_handlers.find(index);
        if (handler != m_handlers.end()) return std::any_cast<std::function<R(P...)>&>(handler->second)(args...);
        // Offers each argument to Keep, whose overloads store blocks and palettes and ignore other
        // types. A handler has returned before this, so what it receives is not kept here.
        if (std::strncmp(EntryName(index), "lpfnPut", 7) == 0) (Keep(args), ...);
        return CErrorAutoThrow();
    }
}

int32_t CTestHost::OnProgress(CStatusControl*) {
    CTestHost* host = g_pCurrentHost;
    if (!host) return 0;
    ++host->m_nReports;
    // With a limit of 3, reports 1 and 2 return 0, and the third and later ones return 1.
    return host->m_nCancelAfter > 0 && host->m_nReports >= host->m_nCancelAfter ? 1 : 0;
}

int32_t CTestHost::OnQueryCancel(CStatusControl*) {
    CTestHost* host = g_pCurrentHost;
    if (!host) return 0;
    ++host->m_nCancelQueries;
    return host->m_bCancelOnQuery ? 1 : 0;
}

}  // namespace kff_test
