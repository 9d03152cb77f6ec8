// The fixture of the metafile builder tests: an import context with a fresh
// DC state mapped one to one, the language module for shape names, and the
// check that every block a builder made is gone once the queue is freed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "framework/identify/Module.h"
#include "platform/language/ConnectLanguage.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/render/CodePages.h"
#include "vector/metafile/metashape.h"

class CMetaBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The static test program links the library's module (which binds
        // the catalogue) only when something refers to it.
        static CFileFormatsApp* volatile app = &theApp;
        (void)app;
        CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources");
        std::memset(static_cast<void*>(&m_ctx), 0, sizeof(m_ctx));
        InitDCState(&m_ctx.oDC);
        m_ctx.oDC.nWindowOrgX = m_ctx.oDC.nWindowOrgY = 0;
        m_nBlocks = qmm_test::LiveBlocks();
        m_nGlobals = qmm_test::LiveGlobalHandles();
        m_nCodePage = GetSystemACP();
    }
    void TearDown() override {
        FreeQueuedShapes(&m_ctx);
        qmm_test::Reset();
        EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks);
        EXPECT_EQ(qmm_test::LiveGlobalHandles(), m_nGlobals);
        EXPECT_EQ(qmm_test::OpenLocks(), 0);
        EXPECT_EQ(GetSystemACP(), m_nCodePage);  // always restored
        CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language");
    }

    SMetaDCState& Dc() { return m_ctx.oDC; }
    const SShapeData& Last() const { return m_ctx.pShapeTail->oShape; }
    size_t Queued() const {
        size_t n = 0;
        for (SMetaShapeNode* node = m_ctx.pShapeHead; node; node = node->pNext) ++n;
        return n;
    }

    SMetaImportContext m_ctx;
    int64_t m_nBlocks = 0;
    int64_t m_nGlobals = 0;
    UINT m_nCodePage = 0;
};
