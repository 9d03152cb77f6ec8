// A scripted interpreter context for the tests of the render driver and the
// reader: it answers from a script and records every call it gets. Its rows
// are made from their page, row and byte numbers, so that a test can tell
// where each one landed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/postscript/VordaPS.h"

struct SFakePsScript {
    VPS_Fileinfo file;
    VPS_Stat nFileResult = kVpsOk;
    // Page information by page number; a page not listed answers with a default record.
    std::map<long, VPS_Pageinfo> pages;
    // Passwords setPassword accepts.
    std::vector<std::string> passwords;
    // getPage renders pages 1 to nPages and then answers nNoPageAnswer.
    int nPages = 1;
    VPS_Stat nNoPageAnswer = kVpsNoPage;
    // hitError answers 0 once page nErrorAfterPage has been rendered (0: only
    // when bError is set), and from the start with bError.
    int nErrorAfterPage = 0;
    bool bError = false;
    std::string sErrText;  // getErrText's answer; null when empty
    // Scanline calls are recorded too.
    bool bLogRows = false;

    // What the contexts were asked, one line a call, in order.
    std::vector<std::string> calls;
    int nContexts = 0;  // made so far
    int nLive = 0;      // not yet destroyed
};

// The byte `index` of row `row` of page `page` of a fake, and of its transparency.
uint8_t FakePsRowByte(long page, int row, size_t index);
uint8_t FakePsAlphaByte(long page, int row, size_t index);

// Makes the library's contexts fakes run by `script` while it lives.
class CFakePostScriptScope {
public:
    explicit CFakePostScriptScope(SFakePsScript& script);
    ~CFakePostScriptScope();
    CFakePostScriptScope(const CFakePostScriptScope&) = delete;
    CFakePostScriptScope& operator=(const CFakePostScriptScope&) = delete;

private:
    postscript_test::ContextFactory m_previous;
};

std::unique_ptr<VordaPSContext> MakeFakePostScriptContext(SFakePsScript& script, const char* path);
