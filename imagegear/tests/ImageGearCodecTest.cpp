// The process-wide kit codec: its life as a singleton, the kit set-up of
// Initialize checked against the kit's call log, identification and format
// support through the kit, the error display and the progress callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "framework/files/QFileMemory.h"
#include "imagegear/ImageGearCodec.h"
#include "imagegear/ImageGearDecoder.h"
#include "imagegear/ImageGearEncoder.h"
#include "imagegear/ImageGearProgress.h"
#include "imagegear/tests/BridgeTestSupport.h"
#include "platform/controls/UserInterface.h"
#include "platform/imagingkit/KitFake.h"

namespace {

using bridge_test::CBridgeTest;
using bridge_test::CTickRecorder;

class ImageGearCodec : public CBridgeTest {
protected:
    void TearDown() override {
        // Fine for tests that made no singleton or have deleted it themselves: deleting when there
        // is none does nothing.
        CImageGearCodec::DeleteSingleton();
        CBridgeTest::TearDown();
    }
    // The logged calls of one function, as "name(args)".
    static std::vector<std::string> Calls(const char* function) {
        std::vector<std::string> out;
        for (const kit::FakeCall& call : kit::FakeLog())
            if (call.function == function) out.push_back(call.args);
        return out;
    }
    // Position of a function's first call in the log, or SIZE_MAX if it was not called. As the
    // right side of a "less than" check a missing call would pass unnoticed, so the order checks
    // rely on separate checks that the calls were made.
    static size_t FirstIndex(const char* function) {
        const auto& log = kit::FakeLog();
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].function == function) return i;
        return SIZE_MAX;
    }
    // As FirstIndex, for the last call. On the left side of a "less than" check the SIZE_MAX of a
    // missing call makes the check fail.
    static size_t LastIndex(const char* function) {
        const auto& log = kit::FakeLog();
        size_t last = SIZE_MAX;
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].function == function) last = i;
        return last;
    }
};

// Instance() throws when there is no codec; this turns the exception into its code so that a test
// can compare it. Exceptions other than CQException pass through and fail the test.
QuorErrorCode InstanceCode() {
    try {
        CImageGearCodec::Instance();
        return eErrNone;
    } catch (const CQException& e) {
        return e.GetCode();
    }
}

TEST_F(ImageGearCodec, TheSingletonLivesFromCreateToDelete) {
    EXPECT_FALSE(CImageGearCodec::InstanceExists());
    // The same code answers two opposite mistakes: asking for a codec that does not exist, and
    // creating one that does. Only InstanceExists tells the two states apart.
    EXPECT_EQ(InstanceCode(), eErrAlreadyOpen);
    ASSERT_EQ(CImageGearCodec::CreateSingleton(), eErrNone);
    CImageGearCodec* first = CImageGearCodec::Instance();
    // The one reference is the singleton's own; Instance() hands out the pointer without counting
    // it.
    EXPECT_EQ(first->ReferenceCount(), 1u);
    // A second creation keeps the first codec rather than losing it.
    EXPECT_EQ(CImageGearCodec::CreateSingleton(), eErrAlreadyOpen);
    EXPECT_EQ(CImageGearCodec::Instance(), first);
    CImageGearCodec::DeleteSingleton();
    EXPECT_FALSE(CImageGearCodec::InstanceExists());
    EXPECT_EQ(InstanceCode(), eErrAlreadyOpen);
    // A second delete, with nothing left to delete, must be harmless because TearDown deletes once
    // more.
    CImageGearCodec::DeleteSingleton();
}

TEST_F(ImageGearCodec, FurtherCodecsAnswerTheirInterfaceAndCountReferences) {
    IImageGearCodec* codec = nullptr;
    ASSERT_EQ(CImageGearCodec::CreateInstance(&codec), S_OK);
    ASSERT_NE(codec, nullptr);
    // A codec from CreateInstance stands alone and does not become the singleton.
    EXPECT_FALSE(CImageGearCodec::InstanceExists());
    void* out = nullptr;
    EXPECT_EQ(codec->QueryInterface(IID_IImageGearCodec, &out), S_OK);
    EXPECT_EQ(out, codec);
    // A refused interface must also clear the pointer, which still holds the codec from the
    // successful query, and must not count a reference.
    EXPECT_EQ(codec->QueryInterface(IID_IImageGearDecoder, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    auto* object = static_cast<CImageGearCodec*>(codec);
    // One reference from CreateInstance and one from the successful query; the refused query added
    // none.
    EXPECT_EQ(object->ReferenceCount(), 2u);
    EXPECT_EQ(codec->Release(), 1u);
    // A local release never destroys.
    EXPECT_EQ(object->LocalRelease(), 0u);
    EXPECT_EQ(object->ReferenceCount(), 0u);
    // Brings the count back from 0 to 1, so that the final Release ends at 0 instead of counting
    // below it.
    object->LocalAddRef();
    EXPECT_EQ(codec->Release(), 0u);
}

TEST_F(ImageGearCodec, InitializeSetsTheKitUpInItsOrder) {
    kit::InstallFake(kit::FakeScript());
    ASSERT_EQ(CImageGearCodec::CreateSingleton(), eErrNone);
    ASSERT_EQ(CImageGearCodec::Instance()->Initialize(), eErrNone);

    // FlashPix is attached only on demand.
    EXPECT_EQ(Calls("IG_comm_comp_attach"),
              (std::vector<std::string>{"CAD", "CGM", "DGN", "HPGL", "JPEG2K", "LZW"}));
    std::vector<std::string> items = Calls("IG_gctrl_item_set");
    // Stops the test here if the number differs, because the lines below index the list directly.
    ASSERT_EQ(items.size(), 4u);
    // Finding the text at position 0 makes this a prefix check; the arguments after it are left
    // open.
    EXPECT_EQ(items[0].rfind("CPM.RGB_PROFILE_PATH,65537,", 0), 0u) << items[0];
    EXPECT_EQ(items[1].rfind("CPM.CMYK_PROFILE_PATH,65537,", 0), 0u) << items[1];
    EXPECT_EQ(items[2], "CPM.ENABLE_PROFILES,10,ptr,4,0");
    EXPECT_EQ(items[3], "CPM.ENABLE_RENDERING_INTENT,10,ptr,4,0");
    // The four bytes are the 32-bit value 1, low byte first, and match the length of 4 in the
    // logged call.
    EXPECT_EQ(kit::GetState().globalItems["CPM.ENABLE_PROFILES"].bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(Calls("KitGlobalOptionSet"), (std::vector<std::string>{"7,1"}));
    // The stand-in has the JPEG 2000 component but none for drawings: their rows are asked for and left out.
    EXPECT_EQ(Calls("IG_fltr_ctrl_set"), (std::vector<std::string>{
                                             "21,KEEP_ALPHA,0,4", "21,SAVE_THUMBNAIL,0,4", "40,BIG_ENDIAN,0,4",
                                             "39,KEEP_ALPHA,1,4", "39,THUMB_FLAG,0,4", "21,LOAD_SCALE_DENOM,1,4",
                                             "71,LOAD_SCALE_DENOM,1,4", "100,DISCARD_LEVELS,0,4",
                                             "71,SAVE_THUMBNAIL,1,4", "74,SAVE_THUMBNAIL,0,4"}));
    std::vector<std::string> checked = Calls("IG_comm_comp_check");
    // Removes only neighbouring repeats: CAD, CAD, CGM becomes CAD, CGM. Several questions about
    // one component in a row count once, while a return to an earlier component would still show.
    checked.erase(std::unique(checked.begin(), checked.end()), checked.end());
    EXPECT_EQ(checked, (std::vector<std::string>{"JPEG2K", "CAD", "CGM", "DGN", "HPGL"}));
    EXPECT_EQ(Calls("KitProgressCallbackSet"), (std::vector<std::string>{"null,null"}));
    EXPECT_EQ(Calls("KitTagCallbackSet"), (std::vector<std::string>{"null,null"}));
    EXPECT_EQ(Calls("IG_fltr_metad_callback_set"), (std::vector<std::string>{"null,null,null,null"}));
    EXPECT_EQ(Calls("KitFormatCall"), (std::vector<std::string>{"104,1"}));

    // Together these lines fix the sequence: components, global items, global option, filter
    // controls, callbacks and last the format call. Comparing the last call of one step with the
    // first of the next proves that the steps do not overlap.
    EXPECT_LT(LastIndex("IG_comm_comp_attach"), FirstIndex("IG_gctrl_item_set"));
    EXPECT_LT(LastIndex("IG_gctrl_item_set"), FirstIndex("KitGlobalOptionSet"));
    EXPECT_LT(FirstIndex("KitGlobalOptionSet"), FirstIndex("IG_fltr_ctrl_set"));
    EXPECT_LT(LastIndex("IG_fltr_ctrl_set"), FirstIndex("KitProgressCallbackSet"));
    EXPECT_LT(FirstIndex("IG_fltr_metad_callback_set"), FirstIndex("KitFormatCall"));

    // Empties the log of everything Initialize did, so what follows belongs to Shutdown alone.
    kit::ClearFakeLog();
    EXPECT_EQ(CImageGearCodec::Instance()->Shutdown(), eErrNone);
    // Without the FlashPix component there is nothing to shut down.
    EXPECT_EQ(kit::FakeLoggedFunctions(), (std::vector<std::string>{"IG_comm_comp_check"}));
    EXPECT_EQ(Calls("IG_comm_comp_check"), (std::vector<std::string>{"FPX"}));
}

TEST_F(ImageGearCodec, DecodersAndEncodersAreHandedOutWithOneReference) {
    ASSERT_EQ(CImageGearCodec::CreateSingleton(), eErrNone);
    CImageGearCodec* codec = CImageGearCodec::Instance();
    EXPECT_EQ(codec->GetDecoder(nullptr), eErrInvalidParameter);
    // Starts as a non-null value that is no object: GetDecoder must overwrite it without using or
    // releasing what was there.
    IImageGearDecoder* decoder = reinterpret_cast<IImageGearDecoder*>(1);
    ASSERT_EQ(codec->GetDecoder(&decoder), eErrNone);
    ASSERT_NE(decoder, nullptr);
    void* out = nullptr;
    EXPECT_EQ(decoder->QueryInterface(IID_IImageGearDecoder, &out), S_OK);
    // The query above raised the count to 2, so a result of 1 here proves that the decoder was
    // handed out with exactly one reference.
    EXPECT_EQ(decoder->Release(), 1u);
    EXPECT_EQ(decoder->Release(), 0u);
    IImageGearEncoder* encoder = reinterpret_cast<IImageGearEncoder*>(1);
    ASSERT_EQ(codec->GetEncoder(&encoder), eErrNone);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->QueryInterface(IID_IImageGearEncoder, &out), S_OK);
    EXPECT_EQ(encoder->QueryInterface(IID_IImageGearDecoder, &out), E_NOINTERFACE);
    // The refused decoder query left the count alone; only the successful one has to be released
    // besides the original.
    EXPECT_EQ(encoder->Release(), 1u);
    EXPECT_EQ(encoder->Release(), 0u);
    EXPECT_EQ(codec->GetEncoder(nullptr), eErrInvalidParameter);
}

TEST_F(ImageGearCodec, IdentificationMapsWhatTheKitDetects) {
    kit::FakeScript script;
    script.format = 7;  // the kit id that only an "au" extension confirms
    script.signature = "FAKE";
    kit::InstallFake(script);
    ASSERT_EQ(CImageGearCodec::CreateSingleton(), eErrNone);
    CImageGearCodec* codec = CImageGearCodec::Instance();
    kff_test::CTempDir dir;
    // The first four bytes are the signature the script looks for; the other array has the same
    // length but does not match it.
    const std::vector<uint8_t> fake = {'F', 'A', 'K', 'E', 0, 0, 0, 0};
    const std::vector<uint8_t> unknown = {'?', '?', '?', '?', 0, 0, 0, 0};
    // The next three files have identical contents, so any difference in their results comes from
    // the name.
    ASSERT_TRUE(kff_test::WriteBytes(dir.File("sound.au"), fake));
    ASSERT_TRUE(kff_test::WriteBytes(dir.File("sound.AU"), fake));
    ASSERT_TRUE(kff_test::WriteBytes(dir.File("picture.cut"), fake));
    ASSERT_TRUE(kff_test::WriteBytes(dir.File("other.au"), unknown));

    // The extension test ignores case, and a file without the "au" extension gives eFormatNone
    // even though the kit recognises its contents. Only an empty path is an error; a missing file
    // is merely unidentified.
    const struct {
        std::string path;
        QuorErrorCode code;
        EQuorFileFormats format;
    } kPaths[] = {
        {dir.File("sound.au"), eErrNone, eFormatCUT},
        {dir.File("sound.AU"), eErrNone, eFormatCUT},
        {dir.File("picture.cut"), eErrNone, eFormatNone},
        {dir.File("other.au"), eErrNone, eFormatNone},  // the kit's failure is no error
        {dir.File("missing.au"), eErrNone, eFormatNone},
        {"", eErrNoFileName, eFormatNone},
    };
    for (const auto& c : kPaths) {
        // No row expects eFormatGIF, so a call that forgot to set the format would be caught.
        EQuorFileFormats format = eFormatGIF;
        EXPECT_EQ(codec->IdentifyFile(c.path.c_str(), format), c.code) << c.path;
        EXPECT_EQ(format, c.format) << c.path;
    }
    EQuorFileFormats format = eFormatGIF;
    // The cast chooses the overload: a bare null would fit the path, memory and file versions
    // alike.
    EXPECT_EQ(codec->IdentifyFile(static_cast<const char*>(nullptr), format), eErrNoFileName);
    EXPECT_EQ(format, eFormatNone);

    // From memory every detected id is mapped, with no availability question.
    std::vector<uint8_t> bytes = fake;
    kit::ClearFakeLog();
    // There is no name to confirm the id with, so the bytes that gave eFormatNone as picture.cut
    // give eFormatCUT here.
    EXPECT_EQ(codec->IdentifyFile(bytes.data(), static_cast<uint32_t>(bytes.size()), format), eErrNone);
    EXPECT_EQ(format, eFormatCUT);
    EXPECT_EQ(kit::FakeLoggedFunctions(), (std::vector<std::string>{"KitDetectMemory"}));
    // Null data with a length and valid data without one are both refused as parameters.
    EXPECT_EQ(codec->IdentifyFile(static_cast<BYTE*>(nullptr), 8, format), eErrInvalidParameter);
    EXPECT_EQ(codec->IdentifyFile(bytes.data(), 0, format), eErrInvalidParameter);

    // A file object: by its path; a memory file has none.
    CQFileDisk disk;
    // The file is never opened here; having a path is enough for it to be identified.
    disk.SetFilePathname(dir.File("sound.au").c_str());
    EXPECT_EQ(codec->IdentifyFile(&disk, format), eErrNone);
    EXPECT_EQ(format, eFormatCUT);
    CQFileMemory memory;
    format = eFormatGIF;
    EXPECT_EQ(codec->IdentifyFile(&memory, format), eErrNotSupported);
    EXPECT_EQ(format, eFormatNone);
    EXPECT_EQ(codec->IdentifyFile(static_cast<vcQFile*>(nullptr), format), eErrNoFileName);
}

TEST_F(ImageGearCodec, FormatSupportComesFromTheKitsInformation) {
    kit::InstallFake(kit::FakeScript());
    ASSERT_EQ(CImageGearCodec::CreateSingleton(), eErrNone);
    CImageGearCodec* codec = CImageGearCodec::Instance();
    // FlashPix is reported as readable and writable without asking the kit; the other formats get
    // one question each, and the answer decides.
    const struct {
        EQuorFileFormats format;
        bool read, write;
        const char* asked;  // the kit id asked about, or null for no question
    } kCases[] = {
        {eFormatFPX, true, true, nullptr},
        {eFormatJPEG, true, true, "21"},
        {eFormatTIFF, true, true, "40"},
        {eFormatCGM, false, false, "75"},
        {eFormatLMD, false, false, "0"},  // no pair: the kit is asked about id 0
    };
    for (const auto& c : kCases) {
        kit::ClearFakeLog();
        // Both flags start as the opposite of what is expected, so a value the codec left
        // untouched fails the check.
        bool read = !c.read, write = !c.write;
        EXPECT_EQ(codec->GetFormatSupport(c.format, read, write), eErrNone);
        EXPECT_EQ(read, c.read) << c.format;
        EXPECT_EQ(write, c.write) << c.format;
        const std::vector<std::string> asked = Calls("KitFormatInfo");
        if (!c.asked) {
            EXPECT_TRUE(asked.empty());
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0], std::string(c.asked) + ",ptr,0,0,0,0,0,0");
        }
    }
}

TEST_F(ImageGearCodec, TheErrorListIsShownUpToTheFirstEmptyOrAbortRecord) {
    CScriptedUserInterface ui;
    // Makes the scripted interface the current one until the end of the test, so messages are
    // collected instead of shown.
    CUserInterfaceScope scope(&ui);
    // Module, line and code come back in the message text below. The abort record stands third,
    // with an ordinary error after it to show that the list is not resumed.
    KitErrorRecordAdd("KitTiff", 12, -3441, 0, 0);
    KitErrorRecordAdd("KitJpeg", 34, -1000, 0, 0);
    KitErrorRecordAdd("KitJpeg", 56, kit::kErrUserAbort, 0, 0);
    KitErrorRecordAdd("KitJpeg", 78, -2010, 0, 0);
    ShowImageGearError(0, true);
    // Neither call shows anything: the first has a count of zero, the second has records to show
    // but its flag is false.
    ShowImageGearError(3, false);
    EXPECT_TRUE(ui.Messages().empty());
    // Four records are allowed, but the display ends at the abort record in third place, leaving
    // two messages.
    ShowImageGearError(4, true);
    EXPECT_EQ(ui.Messages(), (std::vector<std::string>{"AccuSoft ImageGear Error -3441 in Module KitTiff at Line 12\n",
                                                       "AccuSoft ImageGear Error -1000 in Module KitJpeg at Line 34\n"}));
    // Records past the list's end read as empty.
    ShowImageGearError(9, true);
    // The same two messages again, 2 + 2 = 4: a count larger than the list does not get past the
    // abort record either.
    EXPECT_EQ(ui.Messages().size(), 4u);
}

TEST_F(ImageGearCodec, ProgressTicksEveryTenthCallAndTestsEscapeBetween) {
    CScriptedUserInterface ui;
    CUserInterfaceScope scope(&ui);
    CTickRecorder recorder;
    // The fields are the control to report to, the number of calls so far and the range the ticks
    // are scaled to.
    SImageGearProgress progress{recorder.Control(), 0, 100};
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(ImageGearProgressCallback(&progress, 0, 25), 1);
    }
    EXPECT_EQ(progress.nCalls, 25u);
    // Calls 10, 20 and 25 (the total), at range * n / total.
    EXPECT_EQ(recorder.Ticks(), (std::vector<int>{40, 80, 100}));
    // A range times a call count beyond 32 bits, and a count past the total held to the range.
    progress = {recorder.Control(), 49999, 1000000};
    EXPECT_EQ(ImageGearProgressCallback(&progress, 0, 100000), 1);
    // Call 120 of 100 would come to 120, beyond the range, and is reported as 100.
    progress = {recorder.Control(), 119, 100};
    EXPECT_EQ(ImageGearProgressCallback(&progress, 0, 100), 1);
    EXPECT_EQ(recorder.Ticks(), (std::vector<int>{40, 80, 100, 500000, 100}));
    progress.nCalls = 25;
    ui.SetEscapePressed(true);
    // A return of 0 tells the kit to stop. Call 26 is neither a tenth call nor the total, so
    // Escape is what decides.
    EXPECT_EQ(ImageGearProgressCallback(&progress, 0, 1000), 0);  // call 26: the keyboard
    progress.nCalls = 29;
    // Escape is still pressed, but on a tick the answer of the control counts and the keyboard is
    // not consulted.
    EXPECT_EQ(ImageGearProgressCallback(&progress, 0, 1000), 1);  // call 30: the control, not cancelled

    // Nothing to report to, or no total: go on, without counting.
    SImageGearProgress none{nullptr, 0, 100};
    EXPECT_EQ(ImageGearProgressCallback(nullptr, 0, 10), 1);
    EXPECT_EQ(ImageGearProgressCallback(&none, 0, 10), 1);
    // A total of zero has to be caught before the scaling, which divides by it.
    EXPECT_EQ(ImageGearProgressCallback(&progress, 0, 0), 1);
    // Still 30 from the tick above: the call with a zero total returned before counting.
    EXPECT_EQ(progress.nCalls, 30u);
    EXPECT_EQ(none.nCalls, 0u);

    CTickRecorder cancelling(1);
    // Starting at 9 makes this single call the tenth, so it reaches the control, whose cancel
    // comes back to the kit as 0.
    SImageGearProgress cancelled{cancelling.Control(), 9, 100};
    EXPECT_EQ(ImageGearProgressCallback(&cancelled, 0, 50), 0);
}

}  // namespace
