/*
 * Checks an error object that carries a code together with an exception shared and counted among
 * its copies, and the text kept for each code. The lifetime tests read the count of live
 * exceptions first and compare with that base later, so exceptions already alive do not disturb
 * them. Inner blocks end the objects' lives before the last comparison. The later tests go from a
 * thrown exception to an error object and back, then look at the texts.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "platform/errors/QuorErrors.h"

namespace {

TEST(ErrorObject, CodeZeroIsEmpty) {
    const int before = QuorLiveExceptionCount();
    // The no-error code makes no exception, so a copy has nothing to share and the count never
    // leaves its base.
    CErrorAutoThrow none(eErrNone, nullptr, nullptr, 0);
    EXPECT_FALSE(none.IsError());
    EXPECT_TRUE(!none);
    EXPECT_EQ(static_cast<QuorErrorCode>(none), eErrNone);
    EXPECT_EQ(none.GetException(), nullptr);
    CErrorAutoThrow copy(none);
    EXPECT_EQ(copy.GetException(), nullptr);
    EXPECT_EQ(QuorLiveExceptionCount(), before);
}

TEST(ErrorObject, CopiesShareOneExceptionAndEachReleasesOnce) {
    const int before = QuorLiveExceptionCount();
    {
        CErrorAutoThrow a(eErrFileRead, nullptr, nullptr, 0);
        ASSERT_TRUE(a.IsError());
        CErrorAutoThrow b(a);
        CErrorAutoThrow c;
        c = b;
        EXPECT_EQ(a.GetException(), b.GetException());
        EXPECT_EQ(b.GetException(), c.GetException());
        EXPECT_TRUE(a == eErrFileRead && b == eErrFileRead && c == eErrFileRead);
        // Three objects hold one exception, so the count rises by one and not by three.
        EXPECT_EQ(QuorLiveExceptionCount(), before + 1);
        a = eErrNone;  // a lets go; b and c still hold it
        EXPECT_TRUE(!a);
        EXPECT_EQ(c.GetCode(), eErrFileRead);
        EXPECT_EQ(QuorLiveExceptionCount(), before + 1);
    }
    // All three objects are gone here; a count still above the base would mean a missed release.
    EXPECT_EQ(QuorLiveExceptionCount(), before);
}

TEST(ErrorObject, AssignmentReplacesAndSelfAssignmentKeeps) {
    const int before = QuorLiveExceptionCount();
    {
        CErrorAutoThrow a(eErrOutOfMemory);
        CErrorAutoThrow b(eErrFileWrite);
        // Two exceptions are alive before this, one for each object. Afterwards both objects hold
        // the file-write one, so the count falls from before + 2 to before + 1.
        a = b;
        EXPECT_EQ(a.GetCode(), eErrFileWrite);
        EXPECT_EQ(QuorLiveExceptionCount(), before + 1);  // 102 was released
        a = a;
        EXPECT_EQ(a.GetCode(), eErrFileWrite);
        // Assigning a bare code gives a an exception of its own and leaves the one b holds
        // untouched.
        a = eErrUserAbort;
        EXPECT_TRUE(a != eErrFileWrite);
        EXPECT_EQ(a.GetCode(), eErrUserAbort);
        EXPECT_EQ(b.GetCode(), eErrFileWrite);
    }
    EXPECT_EQ(QuorLiveExceptionCount(), before);
}

TEST(ErrorObject, FromCaughtException) {
    try {
        ThrowQuorError(eErrBadSignature);
    } catch (const CQException& e) {
        CErrorAutoThrow err(e);
        EXPECT_EQ(err.GetCode(), eErrBadSignature);
        EXPECT_STRNE(e.what(), "");
    }
}

TEST(ErrorObject, ThrowIfErrorRaisesOnlyOnError) {
    EXPECT_NO_THROW(CErrorAutoThrow().ThrowIfError());
    try {
        CErrorAutoThrow(eErrFileSeek).ThrowIfError();
        // Reached only if nothing was thrown. The handler takes CQException alone, so an exception
        // of another type would also fail the test.
        FAIL() << "no throw";
    } catch (const CQException& e) {
        EXPECT_EQ(e.GetCode(), eErrFileSeek);
    }
}

TEST(ErrorObject, EveryNamedCodeHasItsOwnText) {
    const QuorErrorCode codes[] = {eErrUserAbort, eErrInvalidParameter, eErrOutOfMemory, eErrFileOpen,
                                   eErrFileRead, eErrDecodeConduitUnsupported, eErrEncodeConduitUnsupported};
    // "error" is the fallback that an unknown number such as 99999 gets, so a code that returns it
    // has no text.
    for (QuorErrorCode c : codes) EXPECT_STRNE(QuorErrorText(c), "error") << c;
    EXPECT_STREQ(QuorErrorText(static_cast<QuorErrorCode>(99999)), "error");
}

// Hosts and stored reports see the numbers: each vector-picture code keeps its
// value and has a text of its own.
TEST(ErrorObject, VectorCodesKeepTheirNumbersAndTexts) {
    const struct {
        QuorErrorCode code;
        int value;
        const char* word;  // a word its text must hold
    } cases[] = {
        {eErrRecordingContext, 106, "recorded"},  {eErrGraphicsFunctionMissing, 117, "function"},
        {eErrBadMetafile, 319, "metafile"},       {eErrBadLPICSignature, 329, "LPIC"},
        {eErrUnsupportedCGM, 332, "CGM"},         {eErrBadLPICOpcode, 559, "LPIC"},
        {eErrClipboardOpen, 803, "opened"},       {eErrClipboardNoData, 804, "no data"},
        {eErrClipboardNoFormat, 805, "usable"},   {eErrPasswordRefused, 343, "password"},
    };
    // A set drops duplicates, so it reaches 10 entries only if no two codes share a text. 329 and
    // 559 both pass the word check with "LPIC"; only the set tells their texts apart.
    std::set<std::string> texts;
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.code), c.value);
        const std::string text = QuorErrorText(c.code);
        EXPECT_NE(text.find(c.word), std::string::npos) << c.value << ": " << text;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(cases));
    // 343 covers the interpreter failing as well as the password.
    EXPECT_NE(std::string(QuorErrorText(eErrPasswordRefused)).find("interpreter"), std::string::npos);
    // 106 keeps the meaning the raster writers give it.
    EXPECT_NE(std::string(QuorErrorText(eErrEncodeNotSupported)).find("cannot be written"), std::string::npos);
}

}  // namespace
