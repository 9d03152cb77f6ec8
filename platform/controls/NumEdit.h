// Stand-in for the controls module's numeric edit and its slider painter,
// headless: an edit keeps an integer within its limits and tells its dialog
// when the user changed it.
#pragma once

#include <cstdint>

#include "platform/mfc/Dialog.h"
#include "platform/mfc/Rect.h"
#include "platform/windows/WinTypes.h"

class CDC;

// Colours are system-colour indexes with the top bit set (0x8000000D the
// highlight) or plain COLORREF values. Nothing is drawn headless.
class CNumEditPainter {
public:
    virtual ~CNumEditPainter() = default;
    virtual void SetForeColor(uint32_t color) { m_dwFore = color; }
    virtual void SetBackColor(uint32_t color) { m_dwBack = color; }
    uint32_t GetForeColor() const { return m_dwFore; }
    uint32_t GetBackColor() const { return m_dwBack; }
    virtual void PaintSlider() {}
    virtual void PaintMeter() {}
    // The slider and the meter over `area` for a value between two limits.
    virtual void PaintSlider(CDC*, const CRect&, int, int, int) {}
    virtual void PaintMeter(CDC*, const CRect&, int, int, int) {}
    // Whether the painter draws the edit's slider (the volume painter does).
    virtual bool HasSlider() const { return false; }

private:
    uint32_t m_dwFore = 0;
    uint32_t m_dwBack = 0;
};

class CQnePainterVolumeHorz : public CNumEditPainter {
public:
    bool HasSlider() const override { return true; }
};

class CQNumEdit {
public:
    CQNumEdit() = default;
    virtual ~CQNumEdit() = default;
    CQNumEdit(const CQNumEdit&) = delete;
    CQNumEdit& operator=(const CQNumEdit&) = delete;

    // Creates the edit in its dialog with its limits and starting value; the
    // further arguments are the module's own presentation settings.
    void Setup(int id, CDialog* parent, int minimum, int maximum, int start, CNumEditPainter* painter, int, int, int,
               int, int, int, int) {
        m_nId = id;
        m_pParent = parent;
        m_nMin = minimum;
        m_nMax = maximum;
        m_pPainter = painter;
        m_nValue = Limit(start);
        m_bCreated = true;
    }
    // Sets the value as the program does (no notification).
    void SetValue(int value, int, int) { m_nValue = Limit(value); }
    int GetValue() const { return m_nValue; }
    bool IsCreated() const { return m_bCreated; }
    int GetMinimum() const { return m_nMin; }
    int GetMaximum() const { return m_nMax; }

    // The user types a value: the edit limits it and notifies its dialog.
    void Type(int value) {
        m_nValue = Limit(value);
        if (m_pParent) m_pParent->OnCommand(static_cast<UINT>(m_nId), EN_CHANGE);
    }
    // The user has typed a value and not yet left the field: it stands as
    // typed, within the limits or not, and the dialog is told.
    void TypeUnlimited(int value) {
        m_nValue = value;
        if (m_pParent) m_pParent->OnCommand(static_cast<UINT>(m_nId), EN_CHANGE);
    }
    CNumEditPainter* GetPainter() const { return m_pPainter; }

private:
    int Limit(int v) const { return v < m_nMin ? m_nMin : v > m_nMax ? m_nMax : v; }

    int m_nId = 0;
    CDialog* m_pParent = nullptr;
    CNumEditPainter* m_pPainter = nullptr;
    int m_nMin = INT32_MIN;
    int m_nMax = INT32_MAX;
    int m_nValue = 0;
    bool m_bCreated = false;
};
