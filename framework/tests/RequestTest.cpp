/*
 * Checks the layer between a host and a file entry point: the request check, the guards that turn
 * exceptions into result codes, the calls through the host's callback table, and the collecting
 * and returning of decode warnings. SampleDecode stands in for a codec and RecordingEntry for an
 * entry started from a path. CTestHost supplies the request and table and records the callbacks,
 * while the file objects record opening and closing, so a test runs an entry and then compares
 * code, calls, closes and leaks. The allocation hook, the fake clock and g_seen are shared by the
 * whole process, so tests that use them put them back or fill them afresh.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "framework/host/DecodeWarnings.h"
#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/FileRequest.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"
#include "platform/render/Timer.h"
#include "tests/support/TestHost.h"

namespace {

using kff_test::CNullFile;
using kff_test::CTestHost;

// A minimal entry point in the shape of the codecs': it asks whether the host
// wants the image, delivers attributes-free pixels as a DIB block, and fails
// where the test says.
enum class EBody { eDeliver, eThrowCode, eThrowCodeZero, eThrowBare, eThrowBadAlloc, eThrowOther };

// RunFileEntryPoint checks the request before the body runs and turns whatever the body throws
// into a result. eErrFileRead is the fallback for exceptions that carry no usable code, so a test
// can tell it from the codes thrown in the body.
CErrorAutoThrow SampleDecode(tSFILEREQUEST* request, EBody body) {
    return RunFileEntryPoint(request, eErrFileRead, [&]() -> CErrorAutoThrow {
        // Opened before anything can fail, so the tests can see from m_eReason and m_nCloses
        // whether the guard closed the file after an exception.
        request->pFile->Open(vcQFile::eOpenRead);
        // The throwing cases need no break, since control leaves each of them by exception; only
        // eDeliver goes on below the switch.
        switch (body) {
            case EBody::eThrowCode:
                ThrowQuorError(eErrOutOfMemory);
            case EBody::eThrowCodeZero:
                throw CQException(eErrNone);
            case EBody::eThrowBare:
                // Throws the enum value itself, not a CQException, so it takes a different path
                // through the guard than eThrowCode does.
                throw eErrAlreadyOpen;
            case EBody::eThrowBadAlloc:
                throw std::bad_alloc();
            case EBody::eThrowOther:
                throw 42;
            case EBody::eDeliver:
                break;
        }
        tSFILECALLBACKS* cb = request->pCallbacks;
        if (!AskHost(cb, &tSFILECALLBACKS::lpfnWantImage)) return CErrorAutoThrow();
        // The block is held by a local handle while the host is called. If lpfnPutDIB fails,
        // CallHost throws past this scope, and the tests expect an empty leak report even then.
        QmmHandle dib = _QMM_GlobalAlloc(GHND, 64, QMM_HERE);
        // Allocation reports failure by an empty handle, not by an exception, so it has to be
        // turned into 102 here.
        if (!dib) ThrowQuorError(eErrOutOfMemory);
        CallHost(cb, &tSFILECALLBACKS::lpfnPutDIB, dib.Get());
        request->pFile->Close();
        return CErrorAutoThrow();
    });
}

// A damaged request must be refused before the body starts. Each case damages one thing in an
// otherwise good request.
TEST(RequestCheck, EveryWrongSizeOrMissingPointerIs101BeforeAnyCallback) {
    struct SCase {
        const char* what;
        void (*damage)(tSFILEREQUEST&, tSFILECALLBACKS&);
    };
    // The sizes must match exactly: a request one byte too long is refused just like one that is
    // too short.
    const SCase cases[] = {
        {"request one byte short", [](tSFILEREQUEST& r, tSFILECALLBACKS&) { r.dwSize = sizeof(tSFILEREQUEST) - 1; }},
        {"request one byte long", [](tSFILEREQUEST& r, tSFILECALLBACKS&) { r.dwSize = sizeof(tSFILEREQUEST) + 1; }},
        {"no file", [](tSFILEREQUEST& r, tSFILECALLBACKS&) { r.pFile = nullptr; }},
        {"no table", [](tSFILEREQUEST& r, tSFILECALLBACKS&) { r.pCallbacks = nullptr; }},
        {"table one byte short", [](tSFILEREQUEST&, tSFILECALLBACKS& t) { t.dwSize = sizeof(tSFILECALLBACKS) - 1; }},
        {"table size zero", [](tSFILEREQUEST&, tSFILECALLBACKS& t) { t.dwSize = 0; }},
    };
    for (const auto& c : cases) {
        // Host and file are made anew for each case, so damage and recorded calls do not carry
        // over.
        CTestHost host;
        CNullFile file;
        host.Request().pFile = &file;
        c.damage(host.Request(), host.Table());
        EXPECT_EQ(SampleDecode(&host.Request(), EBody::eDeliver).GetCode(), eErrInvalidParameter) << c.what;
        EXPECT_TRUE(host.Calls().empty()) << c.what;
        // No close is expected here, unlike in the tests where the body fails: the file was never
        // opened, and a request that fails the check leaves it alone.
        EXPECT_EQ(file.m_nCloses, 0) << c.what;
        EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen) << c.what;
    }
    EXPECT_EQ(SampleDecode(nullptr, EBody::eDeliver).GetCode(), eErrInvalidParameter);
}

// The plain good run, which the failure tests below vary. The order of the calls is checked too:
// the question comes before the delivery.
TEST(RequestCheck, WellFormedRequestRunsAndDeliversWithoutLeaks) {
    CTestHost host;
    CNullFile file;
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    EXPECT_EQ(SampleDecode(&host.Request(), EBody::eDeliver).GetCode(), eErrNone);
    EXPECT_EQ(host.Calls(), (std::vector<std::string>{"lpfnWantImage", "lpfnPutDIB"}));
    ASSERT_EQ(host.DeliveredBlocks().size(), 1u);
    // The delivered block still has its size after the entry point has returned, so the host can
    // go on using it.
    EXPECT_EQ(_QMM_GlobalSize(host.DeliveredBlocks()[0]), 64u);
    EXPECT_EQ(host.LeakReport(), "");
}

// A missing entry means different things by the kind of call: AskHost takes it as a no, while
// CallHost treats it as an error.
TEST(RequestCheck, AbsentQuestionIsFalseAndAbsentRequiredEntryIs101) {
    {
        CTestHost host;
        CNullFile file;
        host.Request().pFile = &file;
        host.RemoveAll();
        // Nothing wanted: the decoder stops without delivering.
        EXPECT_EQ(SampleDecode(&host.Request(), EBody::eDeliver).GetCode(), eErrNone);
        EXPECT_TRUE(host.Calls().empty());
    }
    {
        CTestHost host;
        CNullFile file;
        host.Request().pFile = &file;
        // The host has to say yes first, or the decoder would stop before it reaches the missing
        // entry.
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        host.Remove(&tSFILECALLBACKS::lpfnPutDIB);
        EXPECT_EQ(SampleDecode(&host.Request(), EBody::eDeliver).GetCode(), eErrInvalidParameter);
        // CallHost throws before the body's own Close, so this one close comes from the guard.
        EXPECT_EQ(file.m_nCloses, 1);  // the entry point closed the file
        EXPECT_EQ(host.LeakReport(), "");
    }
}

// The host's own code must come back unchanged. eErrFileWrite differs from the fallback
// eErrFileRead, so a guard that replaced it would show.
TEST(RequestCheck, HostFailureEndsTheRequestWithItsCode) {
    CTestHost host;
    CNullFile file;
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    host.FailWith(&tSFILECALLBACKS::lpfnPutDIB, eErrFileWrite);
    EXPECT_EQ(SampleDecode(&host.Request(), EBody::eDeliver).GetCode(), eErrFileWrite);
    EXPECT_TRUE(host.DeliveredBlocks().empty());
    EXPECT_EQ(host.LeakReport(), "");
}

TEST(EntryGuard, EachKindOfExceptionBecomesItsCodeAndTheFileIsClosed) {
    const struct {
        EBody body;
        QuorErrorCode expected;
    } cases[] = {
        {EBody::eThrowCode, eErrOutOfMemory},
        {EBody::eThrowCodeZero, eErrFileRead},  // a failure that says "no error" is still a failure
        {EBody::eThrowBare, eErrFileRead},  // a bare code gives the entry point's own code
        {EBody::eThrowBadAlloc, eErrOutOfMemory},
        {EBody::eThrowOther, eErrFileRead},
    };
    // Whatever was thrown, the file must be closed exactly once and be back at eNotOpen.
    for (const auto& c : cases) {
        CTestHost host;
        CNullFile file;
        host.Request().pFile = &file;
        EXPECT_EQ(SampleDecode(&host.Request(), c.body).GetCode(), c.expected);
        EXPECT_EQ(file.m_nCloses, 1);
        EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen);
    }
}

// While a failure is being handled, Close fails too. The result must keep the first code,
// eErrOutOfMemory, and not take eErrFileWrite from Close, and no exception may reach the caller.
TEST(EntryGuard, ACloseThatThrowsIsSwallowed) {
    struct CBadCloseFile : CNullFile {
        void Close() override { ThrowQuorError(eErrFileWrite); }
    } file;
    CTestHost host;
    host.Request().pFile = &file;
    EXPECT_EQ(SampleDecode(&host.Request(), EBody::eThrowCode).GetCode(), eErrOutOfMemory);
}

TEST(EntryGuard, FailedAllocationReachesTheHostAs102) {
    CTestHost host;
    CNullFile file;
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    // Set last, after the host is prepared, so that the next allocation, which fails, is the image
    // block in SampleDecode.
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(SampleDecode(&host.Request(), EBody::eDeliver).GetCode(), eErrOutOfMemory);
    // The hook is global; left on, it would also act on later tests.
    qmm_test::Reset();
    EXPECT_EQ(host.LeakReport(), "");
}

// The same rules without a request or a file to close. A thrown code is passed on, and the
// fallback stands in for foreign exceptions and for a CQException that carries eErrNone.
TEST(EntryGuard, ServiceGuardNeedsNoRequest) {
    EXPECT_EQ(GuardService(eErrInvalidParameter, [] { ThrowQuorError(eErrFileSeek); }).GetCode(), eErrFileSeek);
    EXPECT_EQ(GuardService(eErrInvalidParameter, [] {}).GetCode(), eErrNone);
    EXPECT_EQ(GuardService(eErrInvalidParameter, [] { throw 1; }).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(GuardService(eErrInvalidParameter, [] { throw CQException(eErrNone); }).GetCode(), eErrInvalidParameter);
}

TEST(HostCalls, OptionalEntriesAreSkippedAndDecodeFlagDefaultsToTrue) {
    CTestHost host;
    tSFILECALLBACKS* cb = &host.Table();
    host.Remove(&tSFILECALLBACKS::lpfnPutEncodeParms);
    EXPECT_NO_THROW(CallHostOptional(cb, &tSFILECALLBACKS::lpfnPutEncodeParms, nullptr));
    // TryCallHost hands the failure back as a result where CallHost would throw, so the caller can
    // decide what a missing entry means.
    EXPECT_EQ(TryCallHost(cb, &tSFILECALLBACKS::lpfnPutEncodeParms, nullptr).GetCode(), eErrInvalidParameter);
    EXPECT_FALSE(AskHost(cb, &tSFILECALLBACKS::lpfnWantThumbnail));
    host.Remove(&tSFILECALLBACKS::lpfnQueryDecodeFlag);
    // Here a missing entry counts as yes, the opposite of AskHost. Swapping the two helpers would
    // turn the decode flag around for hosts that lack the entry.
    EXPECT_TRUE(AskHostDefaultTrue(cb, &tSFILECALLBACKS::lpfnQueryDecodeFlag));
    // Optional covers only a missing entry. One that is there and fails still ends the work with
    // its code.
    host.FailWith(&tSFILECALLBACKS::lpfnSetPageCount, eErrUserAbort);
    try {
        CallHostOptional(cb, &tSFILECALLBACKS::lpfnSetPageCount, 3u);
        FAIL() << "no throw";
    } catch (const CQException& e) {
        EXPECT_EQ(e.GetCode(), eErrUserAbort);
    }
}

TEST(HostCalls, HandlersReceiveTheArgumentsAfterTheContext) {
    CTestHost host;
    tSFILECALLBACKS* cb = &host.Table();
    uint32_t seen = 0;
    // The handler is written without the context argument, and its reference captures stay valid
    // because the host is used only within this test. It checks both directions: 9 goes in and 3
    // comes back through the pointer.
    host.On(&tSFILECALLBACKS::lpfnGetAlphaChannelCount, [&](uint32_t in, uint32_t* out) {
        seen = in;
        *out = 3;
        return CErrorAutoThrow();
    });
    uint32_t count = 0;
    CallHost(cb, &tSFILECALLBACKS::lpfnGetAlphaChannelCount, 9u, &count);
    EXPECT_EQ(seen, 9u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(host.CallCount("lpfnGetAlphaChannelCount"), 1);
}

TEST(HostCalls, TestHostNamesEveryEntryInTableOrder) {
    EXPECT_STREQ(kff_test::EntryName(0), "lpfnWantAlphaChannels");
    EXPECT_STREQ(kff_test::EntryName(kCallbackEntryCount - 1), "lpfnBeforeWrite");
    // The numbers are written out on purpose: (200 - 20) / 4 is 45 and (336 - 20) / 4 is 79. An
    // entry added, removed or moved ahead of these shifts their index and fails here, even if the
    // code still compiles.
    EXPECT_EQ(kff_test::EntryIndex(&tSFILECALLBACKS::lpfnPutDIB), (200 - 20) / 4);
    EXPECT_EQ(kff_test::EntryIndex(&tSFILECALLBACKS::lpfnPutDecodeReport), (336 - 20) / 4);
}

TEST(HostCalls, ProgressOfTheRequestCancelsAfterNReports) {
    CTestHost host;
    host.CancelAfterReports(2);
    // The fake clock is started before the control is used and moved on by hand between the two
    // reports, so the result does not depend on how fast the test runs.
    timer_test::UseFakeClock(500.0);
    CStatusControl& status = host.Request().Status;
    status.SetTotal(10);
    EXPECT_EQ(status.SetProgress(1), 0);
    timer_test::AdvanceFakeClock(1.0);
    // The second report reaches the limit of 2, and the host's wish to cancel comes back as a
    // value other than 0.
    EXPECT_NE(status.SetProgress(2), 0);
    EXPECT_EQ(host.ReportCount(), 2);
    // The clock is shared as well. The checks above are EXPECTs, which do not leave the test on
    // failure, so this line is still reached.
    timer_test::UseRealClock();
}

// A request built here starts zero-filled, also in the control's host words
// that a root control leaves alone.
TEST(RequestBuiltHere, ControlHostWordsStartCleared) {
    // Filled with 0xA5 first, so that words the constructor forgets show up instead of happening
    // to be zero.
    alignas(tSFILEREQUEST) unsigned char storage[sizeof(tSFILEREQUEST)];
    std::memset(storage, 0xA5, sizeof storage);
    // No parentheses after the type: with them the language itself could clear the memory before
    // construction and hide a missing initialiser.
    auto* request = new (storage) tSFILEREQUEST;
    EXPECT_EQ(request->Status.m_dwHost1, 0u);
    EXPECT_EQ(request->Status.m_dwHost2, 0u);
    EXPECT_EQ(request->Status.m_dwHost3, 0u);
    EXPECT_EQ(request->Status.m_dwHost4, 0u);
    // An object placed into a local buffer is not destroyed with it, so its destructor has to be
    // called by hand.
    request->~tSFILEREQUEST();
}

// The limit counts characters without the terminator: 512 of them put the zero at index 512. The
// 513th makes SetRequestPath return false.
TEST(RequestPath, FiveHundredTwelveCharactersFitAndOneMoreDoesNot) {
    tSFILEREQUEST request;
    std::string path(kMaxRequestPath, 'a');
    EXPECT_TRUE(SetRequestPath(request.szFileName, path.c_str()));
    EXPECT_EQ(std::strlen(request.szFileName), kMaxRequestPath);
    EXPECT_EQ(request.szFileName[kMaxRequestPath], '\0');
    path += 'b';
    EXPECT_FALSE(SetRequestPath(request.szFileName, path.c_str()));
}

// Two ways to add a warning share one list. AddDecodeWarning follows the host's warning mode,
// AppendDecodeWarning does not.
TEST(DecodeReport, PresetsAndWarningRules) {
    SDecodeReport report;
    InitDecodeReport(report);
    EXPECT_EQ(report.dwSize, sizeof(SDecodeReport));
    EXPECT_EQ(report.dwOptionA, 3u);
    EXPECT_EQ(report.dwOptionB, 3u);
    EXPECT_EQ(report.nWarnings, 0u);

    // Not collecting: the native rule adds nothing, the kit rule still appends.
    AddDecodeWarning(report, eErrUnknownBlockSkipped);
    EXPECT_EQ(report.nWarnings, 0u);
    AppendDecodeWarning(report, eErrFirstFrameOnly);
    EXPECT_EQ(report.nWarnings, 1u);

    // Starts again from the presets, which also drops the warning appended above; otherwise the
    // next count would be 2.
    InitDecodeReport(report);
    report.nWarningMode = 1;
    // The same code twice is kept once.
    AddDecodeWarning(report, eErrUnknownBlockSkipped);
    AddDecodeWarning(report, eErrUnknownBlockSkipped);
    EXPECT_EQ(report.nWarnings, 1u);
    // The list holds five. With 342 already in it, 900 to 903 fill the other four places and 904
    // to 909 are dropped without an error.
    for (int code = 900; code < 910; ++code) AddDecodeWarning(report, static_cast<QuorErrorCode>(code));
    EXPECT_EQ(report.nWarnings, 5u);
    EXPECT_EQ(report.dwWarnings[0], 342u);
    EXPECT_EQ(report.dwWarnings[4], 903u);
    // Appending passes over the mode but not the limit: a full list stays as it is.
    AppendDecodeWarning(report, eErrFirstFrameOnly);
    EXPECT_EQ(report.nWarnings, 5u);
}

// How a policy asks, what damage gives a host by its warning mode, and when the
// report goes back.
TEST(DecodeReport, PolicyDecidesCallsDamageAndDelivery) {
    auto withMode = [](kff_test::CTestHost& host, uint32_t mode) {
        // Plays the host's side of the question: the mode is written into the report that the
        // decoder passes in. It is captured by value, because the handler runs after this lambda
        // has returned.
        host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [mode](SDecodeReport* r) {
                    r->nWarningMode = mode;
                    return CErrorAutoThrow();
                });
    };
    // Gives the code that Damage throws, or eErrNone when it returns and decoding could go on.
    auto damage = [](CDecodeWarnings& w) {
        try {
            w.Damage(eWarnFileEndsEarly, eErrPsdUnsupportedBlock);
        } catch (const CQException& e) {
            return e.GetCode();
        }
        return eErrNone;
    };
    // Under this policy uncollected damage is an error only in mode 0. Mode 2 does not collect
    // either, yet lets the damage pass.
    const SDecodeReportPolicy modeZero{EReportCalls::eRequired, true, EUncollectedDamage::eErrorInModeZero};
    const struct {
        const char* name;
        SDecodeReportPolicy policy;
        uint32_t mode;
        QuorErrorCode damage;
        int deliveries;
    } cases[] = {
        {"guide, collecting", kDecodeReportRule, 1, eErrNone, 1},
        {"guide, not collecting", kDecodeReportRule, 0, eErrPsdUnsupportedBlock, 0},
        {"no error, not collecting", kDecodeReportDamageNoError, 0, eErrNone, 0},
        {"mode 0", modeZero, 0, eErrPsdUnsupportedBlock, 1},
        {"mode 2 passes over", modeZero, 2, eErrNone, 1},
        {"mode 1 keeps", modeZero, 1, eErrNone, 1},
    };
    for (const auto& c : cases) {
        kff_test::CTestHost host;
        // Must come before the next line: given a table, the constructor asks the host at once,
        // and a handler set later would not be seen.
        withMode(host, c.mode);
        CDecodeWarnings w(&host.Table(), c.policy);
        EXPECT_EQ(damage(w), c.damage) << c.name;
        // Only mode 1 collects. In the other modes the count stays 0, whether Damage threw or not.
        EXPECT_EQ(w.Report().nWarnings, c.mode == 1 ? 1u : 0u) << c.name;
        w.Deliver();
        // Delivery depends on the policy as well as the mode: modeZero sends the report back even
        // when it holds no warnings, while kDecodeReportRule does so only when collecting.
        EXPECT_EQ(host.CallCount("lpfnPutDecodeReport"), c.deliveries) << c.name;
    }

    // Missing entries: required is 101, optional is skipped, offered passes over a failure too.
    {
        kff_test::CTestHost host;
        host.Remove(&tSFILECALLBACKS::lpfnGetDecodeOptions);
        // Built without a table, so that nothing is asked until Ask and the missing entry can be
        // tested on its own.
        CDecodeWarnings w(kDecodeReportRule);
        EXPECT_NO_THROW(w.Ask(&host.Table()));
        CDecodeWarnings required(modeZero);
        QuorErrorCode code = eErrNone;
        try {
            required.Ask(&host.Table());
        } catch (const CQException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, eErrInvalidParameter);
    }
    {
        kff_test::CTestHost host;
        host.FailWith(&tSFILECALLBACKS::lpfnGetDecodeOptions, eErrUserAbort);
        host.FailWith(&tSFILECALLBACKS::lpfnPutDecodeReport, eErrUserAbort);
        // Both entries fail with eErrUserAbort, but under eOffered neither the question asked here
        // nor the delivery below may throw.
        CDecodeWarnings w(&host.Table(), {EReportCalls::eOffered, true, EUncollectedDamage::eError});
        // The kit's own warning is kept whatever the mode, once.
        w.Append(eErrFirstFrameOnly);
        w.Append(eErrFirstFrameOnly);
        EXPECT_EQ(w.Report().nWarnings, 1u);
        EXPECT_NO_THROW(w.Deliver());
        // The failure was passed over, not avoided: the host was still called once.
        EXPECT_EQ(host.CallCount("lpfnPutDecodeReport"), 1);
    }
}

// What the entry point run on a path saw of its request.
struct SSeen {
    int calls = 0;
    std::string path;
    std::string filePath;
    // Set only if the caller's setup function ran on the request before the entry did.
    bool progressHooked = false;
    tSFILECALLBACKS* table = nullptr;
    // The one field that goes the other way: the test sets it and RecordingEntry returns it.
    QuorErrorCode answer = eErrNone;
};
// RunEntryOnPath is given a plain function, which cannot capture anything, so the entry and the
// tests meet in this global. Each run has to reset it first.
SSeen g_seen;

// The paths are copied into strings, because the request is built for the call and is not there to
// be looked at afterwards.
CErrorAutoThrow RecordingEntry(tSFILEREQUEST* request) {
    ++g_seen.calls;
    g_seen.path = request->szFileName;
    g_seen.filePath = request->pFile->GetFilePathname();
    g_seen.progressHooked = request->Status.m_pfnProgress != nullptr;
    g_seen.table = request->pCallbacks;
    return g_seen.answer;
}

// Used for its address; RecordingEntry only looks whether the hook is set.
int32_t NoProgress(CStatusControl*) { return 0; }

TEST(RunEntryOnPath, GivesTheEntryItsPathAndFileAndPassesItsResult) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("out.bin");
    CTestHost host;
    // Run once with success and once with a failure, so a runner that always reports success, or
    // drops the entry's code, is caught.
    for (QuorErrorCode answer : {eErrNone, eErrFileWrite}) {
        g_seen = SSeen{};
        // After the reset, which would otherwise set the answer back to eErrNone.
        g_seen.answer = answer;
        const CErrorAutoThrow result = RunEntryOnPath(&RecordingEntry, path.c_str(), host.Request().pCallbacks,
                                                      [](tSFILEREQUEST& r) { r.Status.m_pfnProgress = &NoProgress; });
        EXPECT_EQ(result.GetCode(), answer);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.path, path);
        EXPECT_EQ(g_seen.filePath, path);
        EXPECT_TRUE(g_seen.progressHooked);
        // The entry must get the caller's own table, the same pointer and not a copy.
        EXPECT_EQ(g_seen.table, host.Request().pCallbacks);
    }
}

TEST(RunEntryOnPath, PathsThatCannotBeUsedAre101BeforeTheEntryRuns) {
    CTestHost host;
    // Kept in named strings because the cases below store only their c_str() pointers.
    const std::string tooLong(kMaxRequestPath + 1, 'a');
    const std::string longest(kMaxRequestPath, 'a');
    struct SCase {
        const char* path;
        FileEntryPoint entry;
        int calls;
        QuorErrorCode code;
    } cases[] = {
        {nullptr, &RecordingEntry, 0, eErrInvalidParameter},
        {tooLong.c_str(), &RecordingEntry, 0, eErrInvalidParameter},
        {"x", nullptr, 0, eErrInvalidParameter},
        // The longest path that fits reaches the entry.
        {longest.c_str(), &RecordingEntry, 1, eErrNone},
    };
    for (const SCase& c : cases) {
        g_seen = SSeen{};
        g_seen.answer = eErrNone;
        // Called without a setup function, which may be left out.
        const CErrorAutoThrow result = RunEntryOnPath(c.entry, c.path, host.Request().pCallbacks);
        // The message guards against the null path of the first case, on which strlen must not be
        // called.
        EXPECT_EQ(g_seen.calls, c.calls) << (c.path ? std::strlen(c.path) : 0);
        EXPECT_EQ(result.GetCode(), c.code);
    }
}

TEST(Guarded, ThrownCodesBecomeResultsWithTheCallersFallback) {
    EXPECT_EQ(Guarded(eErrFileRead, [] {}).GetCode(), eErrNone);
    EXPECT_EQ(Guarded(eErrFileRead, [] { ThrowQuorError(eErrOutOfMemory); }).GetCode(), eErrOutOfMemory);
    // A thrown "no error" takes the fallback. The next line repeats it with another fallback,
    // which shows that the code comes from the argument and is not fixed.
    EXPECT_EQ(Guarded(eErrFileRead, [] { throw CQException(eErrNone); }).GetCode(), eErrFileRead);
    EXPECT_EQ(Guarded(eErrInvalidParameter, [] { throw CQException(eErrNone); }).GetCode(), eErrInvalidParameter);
}

TEST(ReadExact, AShortFileIs202) {
    kff_test::CBytesFile file(std::vector<uint8_t>{1, 2, 3});
    file.Open(vcQFile::eOpenRead);
    uint8_t buffer[4] = {};
    // Reading 0 bytes succeeds and moves nothing: the next read still starts at the first byte, so
    // buffer[1] is 2.
    ReadExact(&file, buffer, 0);
    ReadExact(&file, buffer, 2);
    EXPECT_EQ(buffer[1], 2);
    try {
        // Only one of the three bytes is left, so asking for two must throw instead of giving back
        // a short read.
        ReadExact(&file, buffer, 2);
        ADD_FAILURE();
    } catch (const CQException& e) {
        EXPECT_EQ(e.GetCode(), eErrFileRead);
    }
    file.Close();
}

}  // namespace
