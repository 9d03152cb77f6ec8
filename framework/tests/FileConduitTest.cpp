/*
 * Checks that the callback table of a file conduit forwards each served entry to the matching
 * virtual operation, and that errors come back as codes. A recording conduit overrides all the
 * operations, logs slot, name and arguments, and answers as told. The tests walk the table with
 * ForEachEntry, call entries with sample arguments and compare the log with what was sent. An
 * entry finds its object through the Context it is given, so the tests also pass foreign, null and
 * emptied Contexts and let operations throw.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/files/FileConduit.h"
#include "framework/tests/ConduitTestSupport.h"

namespace {

using namespace conduit_test;

// Every operation of a conduit, as the test knows them: X(slot, return, name, parameters, arguments).
#define KFF_TEST_OPERATIONS(X)                                                                      \
    X(1, bool, WantAlphaChannels, (), ())                                                           \
    X(2, bool, WantSelection, (), ())                                                               \
    X(3, bool, WantImage, (), ())                                                                   \
    X(4, bool, WantThumbnail, (), ())                                                               \
    X(5, bool, QueryDecodeFlag, (), ())                                                             \
    X(6, bool, QueryImportFlag, (), ())                                                             \
    X(7, CErrorAutoThrow, GetResolutionLevel, (uint32_t * a), (a))                                  \
    X(8, bool, ReservedQuery, (), ())                                                               \
    X(9, bool, WantUpdateInPlace, (), ())                                                           \
    X(10, bool, WantSaveThumbnail, (), ())                                                          \
    X(11, bool, WantSaveComposite, (), ())                                                          \
    X(12, CErrorAutoThrow, PutGraphicAttributes, (SGraphicAttributes * a), (a))                     \
    X(13, CErrorAutoThrow, PutExtendedInfo, (SExtendedInfo * a), (a))                               \
    X(14, CErrorAutoThrow, PutCreatorData, (SCreatorData * a), (a))                                 \
    X(15, CErrorAutoThrow, PutExifData, (IBinAccessor * a), (a))                                    \
    X(16, CErrorAutoThrow, PutEncodeParms, (SEncodeParms * a), (a))                                 \
    X(17, CErrorAutoThrow, ReservedPutA, (void* a), (a))                                            \
    X(18, CErrorAutoThrow, PutPalette, (SPaletteData * a), (a))                                     \
    X(19, CErrorAutoThrow, PutSelection, (SSelectionData * a), (a))                                 \
    X(20, CErrorAutoThrow, PutLayer, (SLayerData * a), (a))                                         \
    X(21, CErrorAutoThrow, PutDIB, (IBinAccessor * a), (a))                                         \
    X(22, CErrorAutoThrow, PutDIBAndAlpha, (IBinAccessor * a, IBinAccessor * b), (a, b))            \
    X(23, CErrorAutoThrow, PutImageRows, (CRowIterator * a), (a))                                   \
    X(24, CErrorAutoThrow, PutImageRowsAndAlpha, (CRowIterator * a, CRowIterator * b), (a, b))      \
    X(25, CErrorAutoThrow, SetPageCount, (uint32_t a), (a))                                         \
    X(26, CErrorAutoThrow, PutMemoryBlock, (IBinAccessor * a), (a))                                 \
    X(27, CErrorAutoThrow, PutDataBuffer, (IBinAccessor * a, IBinAccessor * b), (a, b))             \
    X(28, CErrorAutoThrow, PutShape, (SShapeData * a), (a))                                         \
    X(29, CErrorAutoThrow, EndShapes, (), ())                                                       \
    X(30, CErrorAutoThrow, GetRasterSize, (SRasterSize * a), (a))                                   \
    X(31, bool, IsCompositeSizeSufficient, (SRasterSize * a, SRasterSize * b), (a, b))              \
    X(32, CErrorAutoThrow, PutComposite, (SCompositeImage * a), (a))                                \
    X(33, CErrorAutoThrow, SetAlphaChannelCount, (uint32_t a), (a))                                 \
    X(34, CErrorAutoThrow, PutAlphaChannel, (SAlphaChannelData * a), (a))                           \
    X(35, CErrorAutoThrow, GetPalette, (SPaletteData * a), (a))                                     \
    X(36, CErrorAutoThrow, ReleasePalette, (SPaletteData * a), (a))                                 \
    X(37, CErrorAutoThrow, GetDIB, (QmmHandle * a), (a))                                            \
    X(38, CErrorAutoThrow, GetDIBAndAlpha, (QmmHandle * a, QmmHandle * b), (a, b))                  \
    X(39, CErrorAutoThrow, GetImageRows, (CRowIterator * a), (a))                                   \
    X(40, CErrorAutoThrow, GetImageRowsAndAlpha, (CRowIterator * a, CRowIterator * b), (a, b))      \
    X(41, CErrorAutoThrow, BeforeGetLayer, (), ())                                                  \
    X(42, CErrorAutoThrow, GetLayer, (SLayerData * a), (a))                                         \
    X(43, CErrorAutoThrow, ReleaseLayer, (SLayerData * a), (a))                                     \
    X(44, CErrorAutoThrow, GetShapes, (SShapeData * a), (a))                                        \
    X(45, CErrorAutoThrow, GetComposite, (SCompositeImage * a), (a))                                \
    X(46, CErrorAutoThrow, ReleaseComposite, (SCompositeImage * a), (a))                            \
    X(47, CErrorAutoThrow, GetAlphaChannelCount, (uint32_t a, uint32_t * b), (a, b))                \
    X(48, CErrorAutoThrow, GetTransparencyChannel, (uint32_t a, SAlphaChannelData * b), (a, b))     \
    X(49, CErrorAutoThrow, GetAlphaChannel, (uint32_t a, SAlphaChannelData * b), (a, b))            \
    X(50, CErrorAutoThrow, ReleaseAlphaChannel, (SAlphaChannelData * a), (a))                       \
    X(51, CErrorAutoThrow, GetSelection, (SSelectionData * a), (a))                                 \
    X(52, CErrorAutoThrow, ReleaseSelection, (SSelectionData * a), (a))                             \
    X(53, CErrorAutoThrow, GetGraphicAttributes, (SGraphicAttributes * a), (a))                     \
    X(54, CErrorAutoThrow, GetExtendedInfo, (SExtendedInfo * a), (a))                               \
    X(55, CErrorAutoThrow, GetEncodeParms, (SEncodeParms * a), (a))                                 \
    X(56, CErrorAutoThrow, GetFileFormat, (EQuorFileFormats * a), (a))                              \
    X(57, CErrorAutoThrow, GetCreatorData, (SCreatorData * a), (a))                                 \
    X(58, CErrorAutoThrow, GetExifData, (QmmHandle * a), (a))                                       \
    X(59, CErrorAutoThrow, GetMetadataObject, (void** a), (a))                                      \
    X(60, CErrorAutoThrow, GetDecodeOptions, (SDecodeReport * a), (a))                              \
    X(61, CErrorAutoThrow, PutDecodeReport, (SDecodeReport * a), (a))                               \
    X(62, CErrorAutoThrow, ReservedPutB, (void* a), (a))

// A conduit that records which operation was reached with which arguments and
// answers as the test says.
class CRecordingConduit : public CFileConduit {
public:
    // Arguments are kept as plain machine words, so pointers and integers can be compared with the
    // sent samples in one vector, whatever the operation's signature.
    struct SCall {
        int slot;
        std::string name;
        std::vector<uintptr_t> args;
    };

// Writes one override per row of the list. The args column keeps its parentheses, so "Words args"
// expands to a call such as Words (a, b), or Words () for an operation without parameters. The
// call is logged before Answer runs, so an operation that throws is logged too.
#define KFF_RECORD(slot, ret, name, params, args)   \
    ret name params override {                      \
        m_calls.push_back({slot, #name, Words args}); \
        return Answer<ret>();                       \
    }
    // Because each generated method says override, a row whose name or signature differs from the
    // base class does not compile. The slot numbers are data only and are checked against the
    // table offsets at run time.
    KFF_TEST_OPERATIONS(KFF_RECORD)
#undef KFF_RECORD

    std::vector<SCall> m_calls;
    // By default an operation says yes or succeeds. A test that expects a no or an error code
    // therefore sees it only if something other than this default produced it.
    bool m_bAnswer = true;
    QuorErrorCode m_eCode = eErrNone;
    enum class EThrow { eNone, eCode, eBadAlloc, eOther } m_eThrow = EThrow::eNone;

private:
    // One answer for both kinds of operation: those returning bool use m_bAnswer, the others
    // m_eCode. A configured throw takes precedence over either.
    template <class R>
    R Answer() {
        switch (m_eThrow) {
            case EThrow::eCode: ThrowQuorError(eErrFileWrite);
            case EThrow::eBadAlloc: throw std::bad_alloc();
            // An int is neither an error object nor derived from std::exception, so only a handler
            // for everything can stop it.
            case EThrow::eOther: throw 7;
            case EThrow::eNone: break;
        }
        // The branch is chosen at compile time because the two return types do not convert into
        // each other: for a given R only its own return statement is compiled.
        if constexpr (std::is_same_v<R, bool>)
            return m_bAnswer;
        else
            return CErrorAutoThrow(m_eCode, "conduit", "a text the codec must not see", 12);
    }
};

// Looks at a table nobody has called yet: its size field, its place in the object, its Context and
// which entries are filled in.
TEST(FileConduit, FreshTableHoldsMagicSelfAndExactlyTheServedEntries) {
    CRecordingConduit conduit;
    tSFILECALLBACKS& table = *conduit.GetTable();
    EXPECT_EQ(table.dwSize, sizeof(tSFILECALLBACKS));
    // The table sits right after the virtual-table pointer.
    EXPECT_EQ(reinterpret_cast<char*>(&table) - reinterpret_cast<char*>(static_cast<CCallbackTableHolder*>(&conduit)),
              static_cast<std::ptrdiff_t>(sizeof(void*)));
    EXPECT_EQ(table.Context.conduit.dwMagic, kConduitMagic);
    // The address is stored as that of the CFileConduit part. A void pointer carries no type, so
    // it must be cast back to the same class it came from, and the expected value goes through
    // that class first.
    EXPECT_EQ(table.Context.conduit.pObject, static_cast<void*>(static_cast<CFileConduit*>(&conduit)));
    // Every byte of Context besides the magic word and the address is zero.
    uint8_t expected[sizeof(table.Context)] = {};
    // Builds the expected image byte by byte in a zeroed buffer: the 4-byte magic at the start and
    // the pointer at its real offset. The comparison thus also covers padding and the rest of
    // Context, which must be zero and not leftover memory.
    std::memcpy(expected, &table.Context, 4);
    std::memcpy(expected + offsetof(decltype(table.Context.conduit), pObject), &table.Context.conduit.pObject,
                sizeof(void*));
    EXPECT_EQ(0, std::memcmp(expected, &table.Context, sizeof(expected)));

    int served = 0, absent = 0;
    // A generic lambda, since the entries are function pointers of many different types and each
    // one instantiates the body anew.
    ForEachEntry(table, [&](const char* name, int offset, auto entry) {
        if (kAbsentOffsets.count(offset)) {
            EXPECT_EQ(entry, nullptr) << name;
            ++absent;
        } else {
            EXPECT_NE(entry, nullptr) << name;
            // A filled entry at an offset the slot map does not know would be one that the
            // forwarding test could not check, so it is reported here with its offset.
            EXPECT_TRUE(kSlotByOffset.count(offset)) << name << " at " << offset;
            ++served;
        }
    });
    // Together 60 + 22 = 82 entries are walked. The list above has 62 operations, so at least two
    // of them are not reached through any of these entries.
    EXPECT_EQ(served, 60);
    EXPECT_EQ(absent, 22);
}

TEST(FileConduit, EveryServedEntryReachesItsOperationWithItsArgumentsAndAnswer) {
    // Taken before anything runs, so the count at the end can be compared with this starting point
    // instead of with zero.
    const int32_t baseExceptions = QuorLiveExceptionCount();
    CRecordingConduit conduit;
    tSFILECALLBACKS& table = *conduit.GetTable();
    int checked = 0;
    ForEachEntry(table, [&](const std::string& name, int offset, auto entry) {
        // Entries that are null are skipped, which is why the number checked is compared with 60
        // at the end: a table with too few entries would otherwise pass unnoticed.
        if (!entry) return;
        ++checked;
        const std::string operation = name.substr(4);  // the entry's name without "lpfn"
        using R = decltype(ResultOfEntry(entry));
        // Two rounds with different answers, so a constant answer cannot pass.
        for (int round = 0; round < 2; ++round) {
            conduit.m_calls.clear();
            // Round 0 answers true and eErrFileRead, round 1 answers false and eErrNone. Each kind
            // of entry is thus seen passing on both a positive and a negative answer.
            conduit.m_bAnswer = round == 0;
            conduit.m_eCode = round == 0 ? eErrFileRead : eErrNone;
            // Filled by CallWithSamples with the words it passes along. The Context is not among
            // them, as the operation behind the entry does not receive it either.
            std::vector<uintptr_t> sent;
            R result = CallWithSamples(entry, &table.Context, sent);
            // Exactly one call, neither none nor a second one. An ASSERT leaves only this lambda,
            // so the walk continues with the next entry, and the element accesses below are
            // reached only if the log holds a call.
            ASSERT_EQ(conduit.m_calls.size(), 1u) << name;
            EXPECT_EQ(conduit.m_calls[0].name, operation) << name;
            // Checks the slot as well as the name: the offset in the table must lead to the slot
            // number the list gives for that operation.
            EXPECT_EQ(conduit.m_calls[0].slot, kSlotByOffset.at(offset)) << name;
            EXPECT_EQ(conduit.m_calls[0].args, sent) << name;
            if constexpr (std::is_same_v<R, bool>) {
                EXPECT_EQ(result, round == 0) << name;
            } else {
                EXPECT_EQ(result.GetCode(), round == 0 ? eErrFileRead : eErrNone) << name;
                // The codec gets a fresh object; success is an empty one.
                if (round == 1) {
                    EXPECT_EQ(result.GetException(), nullptr) << name;
                }
            }
        }
    });
    EXPECT_EQ(checked, 60);
    // Every result has been destroyed by now, so any surplus would be an exception object that
    // forwarding had created and not released.
    EXPECT_EQ(QuorLiveExceptionCount(), baseExceptions);
}

TEST(FileConduit, ForeignNullOrEmptyContextAnswersNoOr101AndCallsNothing) {
    CRecordingConduit conduit;
    tSFILECALLBACKS& table = *conduit.GetTable();
    // This copy keeps a valid object pointer and gets a magic word that differs in one bit. Only
    // the magic check can reject it, and without that check the call would reach the conduit.
    decltype(table.Context) foreign = table.Context;
    foreign.conduit.dwMagic = kConduitMagic ^ 1;
    // The opposite case: the magic is right but there is no object, so comparing the magic alone
    // is not enough and the pointer must be tested too.
    decltype(table.Context) empty = table.Context;
    empty.conduit.pObject = nullptr;
    // The conduit is set to answer yes and eErrFileWrite, neither of which is expected below. A
    // call that got through would thus show in the result as well as in the log.
    conduit.m_bAnswer = true;
    conduit.m_eCode = eErrFileWrite;
    // The entries still come from the conduit's own table and only the Context argument changes,
    // so the outcome depends on that argument alone.
    for (void* context : {static_cast<void*>(nullptr), static_cast<void*>(&foreign), static_cast<void*>(&empty)}) {
        ForEachEntry(table, [&](const std::string& name, int offset, auto entry) {
            if (!entry) return;
            std::vector<uintptr_t> sent;
            using R = decltype(ResultOfEntry(entry));
            const R result = CallWithSamples(entry, context, sent);
            if constexpr (std::is_same_v<R, bool>) {
                EXPECT_FALSE(result) << name;
            } else {
                // Only the resolution level takes an unknown Context as success.
                EXPECT_EQ(result.GetCode(), offset == 172 ? eErrNone : eErrInvalidParameter) << name;
            }
        });
    }
    // Covers all three Contexts at once, since the log is not cleared between them.
    EXPECT_TRUE(conduit.m_calls.empty());
}

// Each kind of throw has its own code: an error thrown with a code keeps it, bad_alloc becomes out
// of memory, and anything else becomes an invalid parameter.
TEST(FileConduit, AnOperationsThrowBecomesACodeAndNeverLeavesTheTable) {
    const struct {
        CRecordingConduit::EThrow kind;
        QuorErrorCode code;
    } cases[] = {
        {CRecordingConduit::EThrow::eCode, eErrFileWrite},
        {CRecordingConduit::EThrow::eBadAlloc, eErrOutOfMemory},
        {CRecordingConduit::EThrow::eOther, eErrInvalidParameter},
    };
    for (const auto& c : cases) {
        CRecordingConduit conduit;
        conduit.m_eThrow = c.kind;
        tSFILECALLBACKS& table = *conduit.GetTable();
        EXPECT_EQ(table.lpfnPutDIB(&table.Context, nullptr).GetCode(), c.code);
        // A bool entry has no room for a code, so a throw turns into false. The conduit's default
        // answer is true, so this false can only come from the handling of the exception.
        EXPECT_FALSE(table.lpfnWantImage(&table.Context));
    }
}

// Both objects share the same class and the same entry functions, so different answers prove that
// the object is found through the Context and not through shared state.
TEST(FileConduit, TwoConduitsKeepTheirOwnContext) {
    CRecordingConduit first, second;
    first.m_eCode = eErrFileRead;
    second.m_eCode = eErrFileSeek;
    EXPECT_EQ(first.GetTable()->lpfnEndShapes(&first.GetTable()->Context).GetCode(), eErrFileRead);
    EXPECT_EQ(second.GetTable()->lpfnEndShapes(&second.GetTable()->Context).GetCode(), eErrFileSeek);
    // Reads the conduit back out of its Context, the same step an entry needs before it can
    // forward a call.
    EXPECT_EQ(CFileConduit::FromContext(&first.GetTable()->Context), &first);
    // One call each: neither conduit has seen the call meant for the other.
    EXPECT_EQ(first.m_calls.size(), 1u);
    EXPECT_EQ(second.m_calls.size(), 1u);
}

}  // namespace
