/*
 * Connects a table of plain function pointers to the virtual operations of a C++ object. The
 * constructors clear the table, mark its Context with a magic number and the object's address, and
 * install one generated thunk per served entry. On a call, the thunk recovers the object from the
 * Context, runs the operation and turns its outcome, exceptions included, into a plain bool or
 * error code.
 */
#include "framework/files/FileConduit.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace {

using ContextType = decltype(tSFILECALLBACKS::Context);

// What a thunk answers when its Context is not a conduit's: a question says
// no, every other entry fails with 101, except the resolution level, where an
// unknown Context leaves the codec's preset level in force.
template <auto Operation>
constexpr QuorErrorCode kUnservedCode = eErrInvalidParameter;
// Success without writing the level is what tells the codec to keep its preset.
template <>
constexpr QuorErrorCode kUnservedCode<&CFileConduit::GetResolutionLevel> = eErrNone;

// Left undefined, so an entry that is not a function pointer taking a void* first fails to
// compile.
template <class Entry>
struct SThunk;

// One plain function per served entry, with exactly the entry's signature.
template <class R, class... P>
struct SThunk<R (*)(void*, P...)> {
    // Operation is a template argument, so each entry gets its own function and needs no run-time
    // lookup. Calling through the member pointer dispatches virtually and reaches the subclass's
    // override.
    template <auto Operation>
    static R Call(void* context, P... args) noexcept {
        // Compares the exact types, so a changed parameter in either the table or the class stops
        // the build instead of being converted silently.
        static_assert(std::is_same_v<decltype(Operation), R (CFileConduit::*)(P...)>,
                      "operation and entry differ in shape");
        CFileConduit* conduit = CFileConduit::FromContext(context);
        if constexpr (std::is_same_v<R, bool>) {
            if (!conduit) return false;
            // Nothing may unwind through the table: the callers are plain functions.
            try {
                return (conduit->*Operation)(args...);
            } catch (...) {
                return false;
            }
        } else {
            // This code is returned only when no conduit is found; otherwise the operation's
            // result or a handler below overwrites it.
            QuorErrorCode code = kUnservedCode<Operation>;
            if (conduit) {
                try {
                    code = (conduit->*Operation)(args...).GetCode();
                } catch (const CQException& e) {
                    // An exception carrying eErrNone would read as success to the codec, so it is
                    // reported as an invalid parameter.
                    code = e.GetCode() != eErrNone ? e.GetCode() : eErrInvalidParameter;
                } catch (const std::bad_alloc&) {
                    code = eErrOutOfMemory;
                } catch (...) {
                    code = eErrInvalidParameter;
                }
            }
            // A fresh object with the code alone: the operation's object (and any text) stays here.
            return CErrorAutoThrow(code);
        }
    }
};

template <class Entry, auto Operation>
void Install(Entry& slot) {
    slot = &SThunk<Entry>::template Call<Operation>;
}

}  // namespace

CCallbackTableHolder::CCallbackTableHolder() {
    // Entries that get no thunk stay null, which is how a codec sees them as absent. The clearing
    // runs in the base constructor, before the derived one fills Context and entries.
    std::memset(static_cast<void*>(&m_table), 0, sizeof(m_table));
    m_table.dwSize = sizeof(tSFILECALLBACKS);
}

CCallbackTableHolder::~CCallbackTableHolder() = default;

CFileConduit::CFileConduit() {
    // Context holds this object's own address, which is why the holder's copy operations are
    // deleted: a copied table would still call the first object.
    m_table.Context.conduit.dwMagic = kConduitMagic;
    m_table.Context.conduit.pObject = this;

// The 60 entries a conduit serves; each operation bears its entry's name without "lpfn".
#define KFF_SERVE(Operation) Install<decltype(m_table.lpfn##Operation), &CFileConduit::Operation>(m_table.lpfn##Operation);
    // The macro pastes the name into both sides: GetDIB, for example, sets m_table.lpfnGetDIB to
    // the thunk for CFileConduit::GetDIB. An operation added to the class needs a line here as
    // well, or its entry stays null.
    KFF_SERVE(WantAlphaChannels)
    KFF_SERVE(WantSelection)
    KFF_SERVE(WantImage)
    KFF_SERVE(WantThumbnail)
    KFF_SERVE(QueryDecodeFlag)
    KFF_SERVE(QueryImportFlag)
    KFF_SERVE(GetResolutionLevel)
    KFF_SERVE(ReservedQuery)
    KFF_SERVE(WantUpdateInPlace)
    KFF_SERVE(WantSaveThumbnail)
    KFF_SERVE(WantSaveComposite)
    KFF_SERVE(PutGraphicAttributes)
    KFF_SERVE(PutExtendedInfo)
    KFF_SERVE(PutCreatorData)
    KFF_SERVE(PutExifData)
    KFF_SERVE(PutEncodeParms)
    KFF_SERVE(ReservedPutA)
    KFF_SERVE(PutPalette)
    KFF_SERVE(PutSelection)
    KFF_SERVE(PutLayer)
    KFF_SERVE(PutDIB)
    KFF_SERVE(PutDIBAndAlpha)
    KFF_SERVE(SetPageCount)
    KFF_SERVE(PutMemoryBlock)
    KFF_SERVE(PutDataBuffer)
    KFF_SERVE(PutShape)
    KFF_SERVE(EndShapes)
    KFF_SERVE(GetRasterSize)
    KFF_SERVE(IsCompositeSizeSufficient)
    KFF_SERVE(PutComposite)
    KFF_SERVE(SetAlphaChannelCount)
    KFF_SERVE(PutAlphaChannel)
    KFF_SERVE(GetPalette)
    KFF_SERVE(ReleasePalette)
    KFF_SERVE(GetDIB)
    KFF_SERVE(GetDIBAndAlpha)
    KFF_SERVE(GetImageRows)
    KFF_SERVE(GetImageRowsAndAlpha)
    KFF_SERVE(BeforeGetLayer)
    KFF_SERVE(GetLayer)
    KFF_SERVE(ReleaseLayer)
    KFF_SERVE(GetShapes)
    KFF_SERVE(GetComposite)
    KFF_SERVE(ReleaseComposite)
    KFF_SERVE(GetAlphaChannelCount)
    KFF_SERVE(GetTransparencyChannel)
    KFF_SERVE(GetAlphaChannel)
    KFF_SERVE(ReleaseAlphaChannel)
    KFF_SERVE(GetSelection)
    KFF_SERVE(ReleaseSelection)
    KFF_SERVE(GetGraphicAttributes)
    KFF_SERVE(GetExtendedInfo)
    KFF_SERVE(GetEncodeParms)
    KFF_SERVE(GetFileFormat)
    KFF_SERVE(GetCreatorData)
    KFF_SERVE(GetExifData)
    KFF_SERVE(GetMetadataObject)
    KFF_SERVE(GetDecodeOptions)
    KFF_SERVE(PutDecodeReport)
    KFF_SERVE(ReservedPutB)
#undef KFF_SERVE
}

CFileConduit::~CFileConduit() = default;

// A non-null context must point to readable memory of the Context's size, since the magic is read
// from it before anything is known about it.
CFileConduit* CFileConduit::FromContext(void* context) {
    if (!context) return nullptr;
    const auto* c = static_cast<const ContextType*>(context);
    if (c->conduit.dwMagic != kConduitMagic || !c->conduit.pObject) return nullptr;
    // The constructor stored the pointer as a CFileConduit, so the cast restores that same type
    // whatever the subclass.
    return static_cast<CFileConduit*>(c->conduit.pObject);
}
