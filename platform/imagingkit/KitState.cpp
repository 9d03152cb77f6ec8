// The kit's process state and the calls that set and read it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors/SystemError.h"
#include "platform/files/FileReplacement.h"
#include "platform/imagingkit/KitFake.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

namespace {

// Components the kit has: the others (CAD, CGM, DGN, FPX, HPGL) are absent.
const char* const kComponents[] = {"JPEG2K", "LZW"};

// Made on first use, so code that runs during static initialisation also finds a constructed
// object. Reach it through GetState, which also fills in the default option.
State& NewState() {
    static State state;
    return state;
}

// The call log kept for the fake back end. It lives outside State, so ResetForTests has to clear
// it separately through ClearFakeLog.
struct LogState {
    std::vector<FakeCall> calls;
    std::vector<std::vector<MetaItem>> savedItems;
    int depth = 0;  // facade calls inside facade calls are logged once
};
LogState& Log() {
    static LogState log;
    return log;
}

// Renders each control as "format/name=value" for the log. Values of up to 4 bytes are read low
// byte first and printed as unsigned decimal: bytes 2C 01 give 300, and a stored -1 of 4 bytes
// prints as 4294967295. Longer values print as text up to the first zero byte; strnlen stops at
// the end of the vector when there is none.
std::vector<std::string> ControlsText() {
    std::vector<std::string> out;
    for (const auto& [key, control] : GetState().controls) {
        std::string text = std::to_string(key.first) + "/" + key.second + "=";
        if (control.bytes.size() <= 4) {
            uint32_t v = 0;
            for (size_t i = 0; i < control.bytes.size(); ++i) v |= uint32_t(control.bytes[i]) << (8 * i);
            text += std::to_string(v);
        } else {
            text.append(reinterpret_cast<const char*>(control.bytes.data()),
                        strnlen(reinterpret_cast<const char*>(control.bytes.data()), control.bytes.size()));
        }
        out.push_back(std::move(text));
    }
    return out;
}

// An index outside the list, negative ones included, yields a shared blank record. It is static so
// that the returned reference outlives the call.
const ErrorRecord& RecordAt(const std::vector<ErrorRecord>& list, int index) {
    static const ErrorRecord none;
    return index >= 0 && static_cast<size_t>(index) < list.size() ? list[index] : none;
}

// Copies at most size - 1 characters and always terminates: "KitFile" into a 4-byte buffer becomes
// "Kit". A null buffer or a size of 0 or less leaves the output untouched.
void CopyText(const std::string& text, char* out, int size) {
    if (!out || size <= 0) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

}  // namespace

// Option 7 starts at 1. It is seeded only while the option map is empty, so a later explicit 0 for
// option 7 stays, and storing another option first cannot suppress the default.
State& GetState() {
    State& state = NewState();
    if (state.options.empty()) state.options[7] = 1;
    return state;
}

// Always returns 1, the failure result of the int entry points, so they can write "return
// Raise(...)". The bool helpers append ", false" to turn the same call into their own failure
// value.
int Raise(int code, const char* module, int line) {
    GetState().errors.push_back({code, module ? module : "", line});
    return 1;
}

// Warnings go to their own list and do not count in ErrorsRaised, so they never make a call look
// failed.
void Warn(int code, const char* module, int line) { GetState().warnings.push_back({code, module ? module : "", line}); }

// Empties both lists, so that what ErrorsRaised counts afterwards belongs to the current call.
void BeginCall() {
    GetState().errors.clear();
    GetState().warnings.clear();
}

int ErrorsRaised() { return static_cast<int>(GetState().errors.size()); }

// The map keeps ownership; the pointer is good only while the image's entry stays in it. An
// unknown handle gives null.
Image* FindImage(HIGEAR handle) {
    auto& images = GetState().images;
    const auto it = images.find(handle);
    return it == images.end() ? nullptr : it->second.get();
}

// Takes ownership and hands out the next counter value. ResetForTests does not rewind the counter,
// so a handle kept from before a reset does not find a newer image.
HIGEAR AddImage(std::unique_ptr<Image> image) {
    State& state = GetState();
    const HIGEAR handle = state.nextHandle++;
    state.images[handle] = std::move(image);
    return handle;
}

// Points at the entry inside the map, so it must not be used after that document is erased. An
// unknown handle gives null.
Document* FindDocument(HIGDOC handle) {
    auto& docs = GetState().documents;
    const auto it = docs.find(handle);
    return it == docs.end() ? nullptr : &it->second;
}

// Returns the fallback when the control is unset, empty or longer than 4 bytes, that is, text or a
// structure. Otherwise the bytes are joined low byte first: a single FF gives 255, while four of
// them give -1.
int ControlInt(int format, const char* name, int fallback) {
    const auto& controls = GetState().controls;
    const auto it = controls.find({format, name});
    if (it == controls.end() || it->second.bytes.empty() || it->second.bytes.size() > 4) return fallback;
    uint32_t v = 0;
    for (size_t i = 0; i < it->second.bytes.size(); ++i) v |= uint32_t(it->second.bytes[i]) << (8 * i);
    // Values narrower than 4 bytes are unsigned (a colour byte, a year).
    return static_cast<int32_t>(v);
}

// An option that was never set reads as 0, except option 7, which GetState seeds with 1.
int GlobalOption(int option) {
    const auto& options = GetState().options;
    const auto it = options.find(option);
    return it == options.end() ? 0 : it->second;
}

// The real back ends, made once.
const std::vector<std::unique_ptr<Backend>>& Backends() {
    // DetectFormat and BackendFor both take the first match in this list, so the order decides
    // which back end gets data or a format that several accept. Insert a new one with that in
    // mind.
    static const std::vector<std::unique_ptr<Backend>> all = [] {
        std::vector<std::unique_ptr<Backend>> v;
        v.push_back(MakeJpegBackend());
        // Camera raw files are TIFF files too: LibRaw looks at them first.
        v.push_back(MakeRawBackend());
        v.push_back(MakeTiffBackend());
        v.push_back(MakeGifBackend());
        v.push_back(MakePnmBackend());
        v.push_back(MakeRasBackend());
        v.push_back(MakePngBackend());
        v.push_back(MakeBmpBackend());
        v.push_back(MakeJpeg2000Backend());
        v.push_back(MakePcxBackend());
        // TGA has no leading signature: its header check comes last.
        v.push_back(MakeTgaBackend());
        return v;
    }();
    return all;
}

// The fake wins for the formats it serves; the rest fall through to the real back ends. Null means
// nobody serves the format, and callers must check for it.
Backend* BackendFor(int format) {
    State& state = GetState();
    if (state.fake && state.fake->Serves(format)) return state.fake.get();
    for (const std::unique_ptr<Backend>& backend : Backends())
        if (backend->Serves(format)) return backend.get();
    return nullptr;
}

// Returns the first non-zero format found, asking the fake before the real back ends, or 0 when
// none recognises the data. The optional backend output is cleared first, so it is null whenever
// the result is 0.
int DetectFormat(const uint8_t* data, size_t size, Backend** backend) {
    if (backend) *backend = nullptr;
    State& state = GetState();
    if (state.fake) {
        if (const int f = state.fake->Detect(data, size)) {
            if (backend) *backend = state.fake.get();
            return f;
        }
    }
    for (const std::unique_ptr<Backend>& real : Backends()) {
        if (const int f = real->Detect(data, size)) {
            if (backend) *backend = real.get();
            return f;
        }
    }
    return 0;
}

// Hands one metadata item to the host's add callback and, when an image is given, also keeps a
// copy on it. The callback is optional; the copy is made either way.
void ReportItem(int format, const MetaItem& item, Image* image) {
    const Callbacks& cb = GetState().callbacks;
    // The kit never announces more elements than it hands over.
    const size_t element = KitTypeSize(item.type) > 0 ? size_t(KitTypeSize(item.type)) : 1;
    // A type of unknown size counts as one byte per element. Example: a kTypeShort item with count
    // 10 but 6 bytes of data is announced as min(10, 6 / 2) = 3, and a negative count becomes 0.
    const int count = static_cast<int>(std::min<size_t>(item.count < 0 ? 0 : size_t(item.count), item.data.size() / element));
    if (cb.metaAdd)
        cb.metaAdd(cb.metaPriv, format, item.name.c_str(), item.id, item.kind, item.data.empty() ? nullptr : item.data.data(),
                   item.type, count, item.flags);
    // The kept copy still has the count it came with; only the callback saw the reduced one.
    if (image) image->items.push_back(item);
}

// Asks the host for items one at a time until its callback returns something other than 1. Without
// a callback the list is empty.
std::vector<MetaItem> PullItems(int format) {
    std::vector<MetaItem> items;
    // A copy, not a reference: if the callback registers other callbacks while it runs, this walk
    // still finishes with the function and private pointer it began with.
    const Callbacks cb = GetState().callbacks;
    if (!cb.metaNext) return items;
    // A bound on the walk: a callback that never says "no more" must not hang the save.
    for (int guard = 0; guard < 1000000; ++guard) {
        const char* name = nullptr;
        int id = 0, kind = 0, type = 0, count = 0, flag = 0;
        BYTE* data = nullptr;
        if (cb.metaNext(cb.metaPriv, format, &name, &id, &kind, &data, &type, &count, &flag) != 1) break;
        MetaItem item;
        item.name = name ? name : "";
        item.id = id;
        item.kind = kind;
        item.type = type;
        item.count = count;
        item.flags = static_cast<uint32_t>(flag);
        const int element = KitTypeSize(type);
        uint64_t bytes = 0;
        // The bytes are copied at once, so the host may reuse its buffer for the next item. With
        // no data, an unknown type or more than 16777216 bytes, the item is still kept, with its
        // count but empty data. For instance, 3000000 rationals need 24000000 bytes and arrive
        // without data.
        if (data && count > 0 && element > 0 && CheckedMul(uint64_t(count), uint64_t(element), &bytes) &&
            bytes <= (uint64_t(1) << 24))
            item.data.assign(data, data + bytes);
        items.push_back(std::move(item));
    }
    return items;
}

// Passes the caller's pointer straight through without a copy. Tags with no data are not reported.
void ReportTag(unsigned id, int tiffType, const void* data, unsigned bytes) {
    const Callbacks& cb = GetState().callbacks;
    if (cb.tag && data && bytes) cb.tag(cb.tagPriv, id, tiffType, data, bytes);
}

void ReportIcc(const std::vector<uint8_t>& icc) {
    const Callbacks& cb = GetState().callbacks;
    if (cb.iccLoad && !icc.empty()) cb.iccLoad(cb.iccPriv, icc.data(), static_cast<DWORD>(icc.size()));
}

// Gives an empty vector both when the host has no profile and when the profile is longer than
// 16777216 bytes, so callers cannot tell the two apart. The host's buffer is copied and not freed
// here.
std::vector<uint8_t> PullIcc() {
    const Callbacks& cb = GetState().callbacks;
    std::vector<uint8_t> out;
    if (!cb.iccSave) return out;
    BYTE* data = nullptr;
    unsigned length = 0;
    const unsigned got = cb.iccSave(cb.iccPriv, &data, &length);
    if (got && data && length && length <= (1u << 24)) out.assign(data, data + length);
    return out;
}

// Returns false only when the callback returns 0; with no callback the work goes on.
bool Progress(int done, unsigned total) {
    const Callbacks& cb = GetState().callbacks;
    if (!cb.progress) return true;
    // Widened to 64 bits before multiplying, since done * 100 would overflow an int from about
    // 21.5 million on. Example: 50 of 200 gives 25. A total of 0 reports 100 instead of dividing
    // by zero.
    const int percent = total ? static_cast<int>(uint64_t(done) * 100 / total) : 100;
    return cb.progress(cb.progressPriv, percent, total) != 0;
}

// Reads from offset 0 with pread, so the descriptor's own position neither matters nor moves. The
// limit truncates rather than fails: a 10000-byte file with a limit of 4096 succeeds with its
// first 4096 bytes. The descriptor stays open for the caller.
bool ReadWholeFd(int fd, std::vector<uint8_t>& out, uint64_t limit) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Raise(kErrFileOpen, "KitFile", __LINE__), false;
    const uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit);
    // Checked after the limit is applied, so a huge file can still be probed with a small limit.
    if (wanted > kMaxImageBytes) return Raise(kErrImageTooLarge, "KitFile", __LINE__), false;
    try {
        out.resize(static_cast<size_t>(wanted));
    } catch (const std::bad_alloc&) {
        return Raise(kErrOutOfMemory, "KitFile", __LINE__), false;
    }
    size_t done = 0;
    // pread may return fewer bytes than asked for, so the loop continues from where the last read
    // ended. A read interrupted by a signal is simply repeated.
    while (done < out.size()) {
        const ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A failed read is no short file: what came before it is not the file.
            QuorNoteSystemError(errno);
            return Raise(kErrFileRead, "KitFile", __LINE__), false;
        }
        // The file became shorter after fstat. This counts as success, and the resize below drops
        // the unread tail, which would otherwise remain as zeros.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return true;
}

bool ReadWholeFile(const char* path, std::vector<uint8_t>& out, uint64_t limit) {
    if (!path || !*path) return Raise(kErrNoFileName, "KitFile", __LINE__), false;
    // Without waiting for a FIFO's writer: only a regular file is read.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // errno is passed on before Raise runs, because the allocation there could change it.
    if (fd < 0) return QuorNoteSystemError(errno), Raise(kErrFileOpen, "KitFile", __LINE__), false;
    const bool ok = ReadWholeFd(fd, out, limit);
    close(fd);
    return ok;
}

// Begin, Write and Commit must run in this order, and Commit is reached only if Write succeeded. A
// failed Begin is reported as an open error, the later steps as a write error. The system error
// comes from the replacement object, not from errno.
bool ReplaceWholeFile(const char* path, const std::vector<uint8_t>& bytes) {
    if (!path || !*path) return Raise(kErrNoFileName, "KitFile", __LINE__), false;
    CFileReplacement out;
    if (!out.Begin(path)) {
        QuorNoteSystemError(out.Error());
        return Raise(kErrFileOpen, "KitFile", __LINE__), false;
    }
    if (!out.Write(bytes.data(), bytes.size()) || !out.Commit()) {
        QuorNoteSystemError(out.Error());
        return Raise(kErrFileWrite, "KitFile", __LINE__), false;
    }
    return true;
}

// A group item carries no value: only name, id, kind and a flags value of 1 are set.
MetaItem MetaGroup(const char* name, int id, int kind) {
    MetaItem item;
    item.name = name;
    item.id = id;
    item.kind = kind;
    item.flags = 1;
    return item;
}

// Copies the given bytes, so the source may be temporary. Nothing here checks that bytes matches
// count times the type's size; ReportItem lowers the announced count if the data is too short.
MetaItem MetaValue(const char* name, int id, int type, int count, const void* data, size_t bytes) {
    MetaItem item;
    item.name = name;
    item.id = id;
    item.kind = kItemValue;
    item.type = type;
    item.count = count;
    const auto* p = static_cast<const uint8_t*>(data);
    item.data.assign(p, p + bytes);
    return item;
}

// Bytes per element of a kit type. 0 marks an unknown type, which callers must handle before
// dividing or multiplying by it.
int KitTypeSize(int kitType) {
    switch (kitType) {
        case kTypeSByte:
        case kTypeByte:
        case kTypeByte2:
        case kTypeAscii:
        case kTypeUndefined: return 1;
        case kTypeSShort:
        case kTypeShort: return 2;
        case kTypeSLong:
        case kTypeLong:
        case kTypeFloat: return 4;
        case kTypeRational:
        case kTypeSRational:
        case kTypeDouble: return 8;
        default: return 0;
    }
}

// ---- Log -------------------------------------------------------------------

bool LogEnabled() { return GetState().fake != nullptr; }

// Only the outermost call makes an entry, but nested ones still raise the depth. Every LogBegin
// therefore needs its LogEnd, or later calls would be taken for nested ones and go unlogged.
void LogBegin(const char* function, std::string args) {
    LogState& log = Log();
    if (log.depth++ > 0) return;
    FakeCall call;
    call.function = function;
    call.args = std::move(args);
    call.controlsBefore = ControlsText();
    call.option7Before = GlobalOption(7);
    log.calls.push_back(std::move(call));
}

// Completes the entry when the outermost call ends. The list can be empty here if the log was
// cleared during the call. The result recorded is the number of errors then held, not the
// function's return value.
void LogEnd() {
    LogState& log = Log();
    if (--log.depth > 0 || log.calls.empty()) return;
    FakeCall& call = log.calls.back();
    call.controlsAfter = ControlsText();
    call.option7After = GlobalOption(7);
    call.result = ErrorsRaised();
}

const std::vector<FakeCall>& FakeLog() { return Log().calls; }
// Leaves the depth alone, so a call that is still open stays paired with its LogEnd.
void ClearFakeLog() {
    Log().calls.clear();
    Log().savedItems.clear();
}
const std::vector<std::vector<MetaItem>>& FakeSavedItems() { return Log().savedItems; }
// Adds one list per save, so the outer index is the order of the saves.
void NoteFakeSave(std::vector<MetaItem> items) { Log().savedItems.push_back(std::move(items)); }

std::vector<std::string> FakeLoggedFunctions() {
    std::vector<std::string> out;
    for (const FakeCall& call : Log().calls) out.push_back(call.function);
    return out;
}

// Puts the shared state back to its defaults between tests. Images and documents are destroyed, so
// pointers from FindImage and FindDocument are dead afterwards. A new container in State needs its
// own line here, or its contents leak into the next test.
void ResetForTests() {
    file_replacement_test::FailStep(0);
    State& state = GetState();
    state.errors.clear();
    state.warnings.clear();
    state.controls.clear();
    state.globalItems.clear();
    state.options.clear();
    state.options[7] = 1;
    state.saveOptions.clear();
    state.formatCalls.clear();
    state.attached.clear();
    state.callbacks = Callbacks();
    state.images.clear();
    state.documents.clear();
    // Dropping the fake also turns LogEnabled off.
    state.fake.reset();
    ClearFakeLog();
}

}  // namespace kit

using namespace kit;

// ---- Controls, items, options, components ------------------------------------

int IG_fltr_ctrl_set(int kitFormat, const char* name, intptr_t value, unsigned size) {
    KIT_CALL(kitFormat, name, value, size);
    if (!name || !*name || size == 0 || size > 4096) return Raise(kErrBadArgument, "KitControls", __LINE__);
    Control control;
    // The size decides what value means: up to 4 bytes it is the number itself, above that it is
    // an address to copy from. Example: 0x1234 with size 2 is stored as 34 12.
    if (size <= 4) {
        for (unsigned i = 0; i < size; ++i) control.bytes.push_back(static_cast<uint8_t>(uint64_t(value) >> (8 * i)));
    } else {
        const auto* p = reinterpret_cast<const uint8_t*>(value);
        if (!p) return Raise(kErrBadArgument, "KitControls", __LINE__);
        control.bytes.assign(p, p + size);
    }
    // Replaces any earlier value for this format and name, including its width.
    GetState().controls[{FormatOf(kitFormat), name}] = std::move(control);
    return 0;
}

// Reads back a control, failing if it was never set.
int IG_fltr_ctrl_get(int kitFormat, const char* name, void* out, unsigned size) {
    KIT_CALL(kitFormat, name, out, size);
    if (!name || !out || size == 0) return Raise(kErrBadArgument, "KitControls", __LINE__);
    const auto& controls = GetState().controls;
    const auto it = controls.find({FormatOf(kitFormat), name});
    // Cleared before the lookup result is checked, so the caller finds zeros even when the control
    // is missing. It also zero-fills the rest of a buffer larger than the value.
    std::memset(out, 0, size);
    if (it == controls.end()) return Raise(kErrBadArgument, "KitControls", __LINE__);
    // A 4-byte read widens narrower values as an unsigned number: one stored byte of 200 reads as
    // 200. Other combinations get the raw bytes, cut to the caller's size and with no terminator
    // added.
    if (it->second.bytes.size() <= 4 && size == 4) {
        const int32_t v = ControlInt(FormatOf(kitFormat), name, 0);
        std::memcpy(out, &v, 4);
    } else {
        std::memcpy(out, it->second.bytes.data(), std::min<size_t>(size, it->second.bytes.size()));
    }
    return 0;
}

// A null value is accepted only with size 0, which stores an item that has a type but no bytes.
int IG_gctrl_item_set(const char* name, int type, const void* value, unsigned size, int reserved) {
    KIT_CALL(name, type, value, size, reserved);
    if (!name || !*name || (size && !value) || size > 4096) return Raise(kErrBadArgument, "KitControls", __LINE__);
    GlobalItem item;
    item.type = type;
    if (size) item.bytes.assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
    GetState().globalItems[name] = std::move(item);
    return 0;
}

// The match is exact, including case. Unlike attaching, an unknown or null name raises no error.
bool IG_comm_comp_check(const char* name) {
    KIT_CALL(name);
    if (!name) return false;
    for (const char* c : kComponents)
        if (std::strcmp(c, name) == 0) return true;
    return false;
}

int IG_comm_comp_attach(const char* name) {
    KIT_CALL(name);
    if (!name) return Raise(kErrBadArgument, "KitComponents", __LINE__);
    for (const char* c : kComponents)
        if (std::strcmp(c, name) == 0) {
            auto& attached = GetState().attached;
            // Attaching a component again succeeds without adding a second entry.
            if (std::find(attached.begin(), attached.end(), name) == attached.end()) attached.push_back(name);
            return 0;
        }
    return Raise(kErrFormatUnsupported, "KitComponents", __LINE__);
}

int IG_comm_function_call(const char* name) {
    KIT_CALL(name);
    // Component functions belong to absent components.
    return Raise(kErrFormatUnsupported, "KitComponents", __LINE__);
}

// An option that was never set is no error; it yields the default from GlobalOption.
int KitGlobalOptionGet(int option, int* value) {
    KIT_CALL(option, value);
    if (!value) return Raise(kErrBadArgument, "KitControls", __LINE__);
    *value = GlobalOption(option);
    return 0;
}

// Any option number is accepted and stored, known or not.
int KitGlobalOptionSet(int option, int value) {
    KIT_CALL(option, value);
    GetState().options[option] = value;
    return 0;
}

int KitFormatCall(int kitFormat, int value) {
    KIT_CALL(kitFormat, value);
    GetState().formatCalls[kitFormat] = value;
    return 0;
}

// Kept in a separate map from the global options, so the same number may be used in both without a
// clash.
int KitSaveOptionSet(int option, int value) {
    KIT_CALL(option, value);
    GetState().saveOptions[option] = value;
    return 0;
}

// ---- Callback registries -------------------------------------------------------

int IG_fltr_metad_callback_set(void* priv, KitMetaValueFn value, KitMetaNextFn next, KitMetaAddFn add) {
    // There is one registration per process, and all four values are replaced together. A null
    // next makes PullItems return nothing, and a null add makes ReportItem skip the announcement.
    // The private pointer is only handed back to the callbacks, so the host must keep it valid.
    KIT_CALL(priv, value, next, add);
    Callbacks& cb = GetState().callbacks;
    cb.metaPriv = priv;
    cb.metaValue = value;
    cb.metaNext = next;
    cb.metaAdd = add;
    return 0;
}

// Each output may be null. A caller can save the current set this way and later restore it with
// the matching set call.
int IG_fltr_metad_callback_get(void** priv, KitMetaValueFn* value, KitMetaNextFn* next, KitMetaAddFn* add) {
    KIT_CALL(priv, value, next, add);
    const Callbacks& cb = GetState().callbacks;
    if (priv) *priv = cb.metaPriv;
    if (value) *value = cb.metaValue;
    if (next) *next = cb.metaNext;
    if (add) *add = cb.metaAdd;
    return 0;
}

// The reserved argument is not stored. A null load or save turns ReportIcc or PullIcc into a
// no-op.
int IG_fltr_ICC_callback_set(void* priv, KitIccLoadFn load, KitIccSaveFn save, void* reserved) {
    KIT_CALL(priv, load, save, reserved);
    Callbacks& cb = GetState().callbacks;
    cb.iccPriv = priv;
    cb.iccLoad = load;
    cb.iccSave = save;
    return 0;
}

// A null function removes the callback, after which Progress always returns true.
int KitProgressCallbackSet(KitProgressFn fn, void* priv) {
    KIT_CALL(fn, priv);
    GetState().callbacks.progress = fn;
    GetState().callbacks.progressPriv = priv;
    return 0;
}

// A null function stops tag reports.
int KitTagCallbackSet(KitTagFn fn, void* priv) {
    KIT_CALL(fn, priv);
    GetState().callbacks.tag = fn;
    GetState().callbacks.tagPriv = priv;
    return 0;
}

int KitSaveFieldCallbackSet(KitSaveFieldValueFn value, KitSaveFieldEnumFn enumerate, void* priv) {
    KIT_CALL(value, enumerate, priv);
    Callbacks& cb = GetState().callbacks;
    cb.saveFieldValue = value;
    cb.saveFieldEnum = enumerate;
    cb.saveFieldPriv = priv;
    return 0;
}

// ---- Error list ------------------------------------------------------------------

int KitErrorRecordGet(int index, char* module, int moduleSize, int* line, int* code, int* r1, int* r2) {
    // Returns 0 even for an index past the end, with an empty module name, so walk the list up to
    // KitErrorCount. Each output may be null; r1 and r2 are always 0, as records do not hold them.
    KIT_CALL(index, module, moduleSize, line, code, r1, r2);
    const ErrorRecord& record = RecordAt(GetState().errors, index);
    CopyText(record.module, module, moduleSize);
    if (line) *line = record.line;
    if (code) *code = record.code;
    if (r1) *r1 = 0;
    if (r2) *r2 = 0;
    return 0;
}

// Always reads record 0, the oldest error; the index has no effect on the result.
int KitErrorFirstCode(int index, char* module, int moduleSize, int* line, int* code, int* r1, int* r2) {
    KIT_CALL(index, module, moduleSize, line, code, r1, r2);
    return KitErrorRecordGet(0, module, moduleSize, line, code, r1, r2);
}

// Warnings stay in their list.
int KitErrorListClear() {
    KIT_CALL();
    GetState().errors.clear();
    return 0;
}

// Appends like Raise but returns 0, since adding the record is itself a success. The r1 and r2
// values are not kept.
int KitErrorRecordAdd(const char* module, int line, int code, int r1, int r2) {
    KIT_CALL(module, line, code, r1, r2);
    GetState().errors.push_back({code, module ? module : "", line});
    return 0;
}

int KitErrorCount() { return static_cast<int>(GetState().errors.size()); }

int KitWarningCount() { return static_cast<int>(GetState().warnings.size()); }

// Works like KitErrorRecordGet on the warning list: an index out of range returns 0 with the blank
// record.
int KitWarningRecordGet(int index, char* module, int moduleSize, int* line, int* code) {
    const ErrorRecord& record = RecordAt(GetState().warnings, index);
    CopyText(record.module, module, moduleSize);
    if (line) *line = record.line;
    if (code) *code = record.code;
    return 0;
}
