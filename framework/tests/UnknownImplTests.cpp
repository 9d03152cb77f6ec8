// The reference-counting base: interface tables, counts and the owner rule.
#include <gtest/gtest.h>

#include <vector>

#include "framework/identify/UnknownImpl.h"

namespace {

// The identifiers of the three table entries differ in their last byte alone, so a lookup that
// compares less than the whole IID would pick the wrong entry.
constexpr IID IID_ISample = {0x1A2B3C4D, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID IID_ISecond = {0x1A2B3C4D, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr IID IID_IByFunction = {0x1A2B3C4D, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 10}};
constexpr IID IID_INowhere = {0x0BADF00D, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 11}};

struct ISample : IUnknown {
    virtual int Sample() = 0;
};
// Deriving from IUnknown separately gives CSample a second IUnknown subobject, at another address
// than ISample's.
struct ISecond : IUnknown {
    virtual int Second() = 0;
};

// An IUnknown that only counts, to stand as an owner.
struct COwner : IUnknown {
    // Refuses without touching the out pointer.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override {
        log->push_back("owner AddRef");
        return ++refs;
    }
    ULONG Release() override {
        log->push_back("owner Release");
        return --refs;
    }
    ULONG refs = 0;
    // Must be set before the first AddRef or Release, as both write through it without a check.
    std::vector<std::string>* log = nullptr;
};

struct SFunctionCall {
    void* object;
    DWORD value;
    void** out;
};
std::vector<SFunctionCall> g_calls;
HRESULT g_functionAnswer = E_FAIL;

// Records its arguments, then gives the answer the test put in g_functionAnswer. It writes the out
// pointer for S_OK alone and adds no reference, so a null result after a failure comes from the
// caller or the table walk.
HRESULT EntryFunction(void* object, DWORD value, REFIID, void** out) {
    g_calls.push_back({object, value, out});
    if (g_functionAnswer == S_OK) *out = object;
    return g_functionAnswer;
}

class CSample : public TUnknownImpl<CSample, ISample>, public ISecond {
public:
    // Stores the owner without calling its AddRef; the owner is first counted when the object
    // itself gets its first reference.
    explicit CSample(std::vector<std::string>* log = nullptr, IUnknown* owner = nullptr) : m_pLog(log) {
        m_pOwner = owner;
    }
    // Also logs for objects on the stack when they leave scope, so the log has to outlive the
    // object.
    ~CSample() override {
        if (m_pLog) m_pLog->push_back("deleted");
    }

    int Sample() override { return 1; }
    int Second() override { return 2; }
    // ISecond's IUnknown answers for the object.
    HRESULT QueryInterface(REFIID iid, void** out) override { return TUnknownImpl::QueryInterface(iid, out); }
    // Forwarding from both bases keeps one count, whichever interface the caller holds.
    ULONG AddRef() override { return TUnknownImpl::AddRef(); }
    ULONG Release() override { return TUnknownImpl::Release(); }

    static const _SInterfaceEntry* GetClassInterfaceTable() {
        // Order matters: the first entry also answers for IUnknown. The end mark needs both a null
        // identifier and a null function, because a null identifier with a function is a wildcard.
        static const _SInterfaceEntry table[] = {
            {&IID_ISample, OffsetEntry(), InterfaceOffset<CSample, ISample>()},
            {&IID_ISecond, OffsetEntry(), InterfaceOffset<CSample, ISecond>()},
            {&IID_IByFunction, EntryFunction, 77},
            {nullptr, nullptr, 0},
        };
        return table;
    }

    IUnknown* Owner() const { return m_pOwner; }

private:
    std::vector<std::string>* m_pLog;
};

TEST(UnknownImpl, QueryInterfaceAnswersFromTheTable) {
    // On the heap, because the Release that reaches 0 deletes the object.
    auto* object = new CSample;
    object->AddRef();
    // With an offset of 0 the pointer checks below could not tell the two interfaces apart.
    ASSERT_NE((InterfaceOffset<CSample, ISecond>()), 0u);

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<ISample*>(object));  // the first entry's interface
    EXPECT_EQ(object->ReferenceCount(), 2u);

    EXPECT_EQ(object->QueryInterface(IID_ISecond, &out), S_OK);
    EXPECT_EQ(out, static_cast<ISecond*>(object));
    EXPECT_EQ(static_cast<ISecond*>(out)->Second(), 2);
    EXPECT_EQ(object->ReferenceCount(), 3u);

    // Starting from a non-null value proves that the failed query itself writes null; the count
    // must stay at 3.
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(IID_INowhere, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object->ReferenceCount(), 3u);
    EXPECT_EQ(object->QueryInterface(IID_ISample, nullptr), E_POINTER);

    // Through the second interface the same table answers.
    ISecond* second = object;
    EXPECT_EQ(second->QueryInterface(IID_ISample, &out), S_OK);
    EXPECT_EQ(out, static_cast<ISample*>(object));
    EXPECT_EQ(object->ReferenceCount(), 4u);
    EXPECT_STREQ(object->GetImplementationName(), "<unknown>");
    // Four references are open here, so the fourth Release returns 0 and deletes the object. The
    // loop tests the returned count and does not touch the object afterwards.
    while (object->Release() != 0) {
    }
}

TEST(UnknownImpl, FunctionEntriesAndWildcards) {
    CSample object;
    g_calls.clear();
    void* out = nullptr;
    g_functionAnswer = E_FAIL;
    EXPECT_EQ(object.QueryInterface(IID_IByFunction, &out), E_FAIL);  // the function's failure is the answer
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    // The function gets the start of the object, the number from its table entry and the caller's
    // own out pointer.
    EXPECT_EQ(g_calls[0].object, object.GetThis());
    EXPECT_EQ(g_calls[0].value, 77u);
    EXPECT_EQ(g_calls[0].out, &out);

    g_functionAnswer = S_OK;
    EXPECT_EQ(object.QueryInterface(IID_IByFunction, &out), S_OK);
    EXPECT_EQ(out, object.GetThis());

    // A null identifier matches every one; a failing function lets the walk go on.
    int base = 0;
    const _SInterfaceEntry table[] = {
        {&IID_ISample, OffsetEntry(), 0},
        {nullptr, EntryFunction, 5},
        {nullptr, EntryFunction, 6},
        {nullptr, nullptr, 0},
    };
    g_calls.clear();
    g_functionAnswer = E_OUTOFMEMORY;
    // The first entry does not match and both wildcards fail, so the walk reaches the end. It then
    // returns the wildcards' failure instead of E_NOINTERFACE.
    EXPECT_EQ(QueryInterfaceByTable(&base, table, IID_INowhere, &out), E_OUTOFMEMORY);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].value, 5u);
    EXPECT_EQ(g_calls[1].value, 6u);

    // Tables without an interface at their head answer no IUnknown; an empty table answers nothing.
    const _SInterfaceEntry byFunction[] = {{nullptr, EntryFunction, 1}, {nullptr, nullptr, 0}};
    // g_functionAnswer is still E_OUTOFMEMORY, so E_NOINTERFACE shows that the wildcard has no say
    // in an IUnknown query.
    EXPECT_EQ(QueryInterfaceByTable(&base, byFunction, IID_IUnknown, &out), E_NOINTERFACE);
    const _SInterfaceEntry empty[] = {{nullptr, nullptr, 0}};
    EXPECT_EQ(QueryInterfaceByTable(&base, empty, IID_ISample, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(UnknownImpl, OwnerLivesWhileTheObjectIsReferenced) {
    std::vector<std::string> log;
    COwner owner;
    owner.log = &log;
    auto* object = new CSample(&log, &owner);

    EXPECT_EQ(object->AddRef(), 1u);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(owner.refs, 1u);  // only the first reference reaches the owner
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(owner.refs, 1u);
    EXPECT_EQ(object->Release(), 0u);
    // The owner is released after the destructor has run, so the object can still use its owner
    // while being destroyed.
    EXPECT_EQ(log, (std::vector<std::string>{"owner AddRef", "deleted", "owner Release"}));
    EXPECT_EQ(owner.refs, 0u);
}

// LocalAddRef and LocalRelease move the count without telling the owner and without deleting at 0,
// which lets this object live on the stack.
TEST(UnknownImpl, LocalCountsAndUnbalancedReleases) {
    std::vector<std::string> log;
    COwner owner;
    owner.log = &log;
    CSample object(&log, &owner);
    EXPECT_EQ(object.LocalAddRef(), 1u);
    EXPECT_EQ(object.LocalAddRef(), 2u);
    EXPECT_EQ(object.LocalRelease(), 1u);
    EXPECT_EQ(object.LocalRelease(), 0u);
    EXPECT_TRUE(log.empty());  // neither the owner nor a deletion
    // At 0 the count stays 0: no wrap to a huge count, no deletion.
    EXPECT_EQ(object.LocalRelease(), 0u);
    EXPECT_EQ(object.Release(), 0u);
    EXPECT_EQ(object.ReferenceCount(), 0u);
    // Checked while the object is alive; its destructor adds "deleted" on leaving the scope.
    EXPECT_TRUE(log.empty());
}

TEST(UnknownImpl, CopiesStartUncountedWithTheSameOwner) {
    COwner owner;
    std::vector<std::string> log;
    owner.log = &log;
    // Has no log, so neither it nor its copies write "deleted" when they are destroyed.
    CSample source(nullptr, &owner);
    source.LocalAddRef();
    source.LocalAddRef();
    CSample copy(source);
    EXPECT_EQ(copy.ReferenceCount(), 0u);
    EXPECT_EQ(copy.Owner(), &owner);
    CSample assigned;
    assigned = source;
    // Unlike copy construction, which starts at 0, assignment brings over the source's count of 2.
    EXPECT_EQ(assigned.ReferenceCount(), 2u);
    EXPECT_EQ(assigned.Owner(), &owner);
}

}  // namespace
