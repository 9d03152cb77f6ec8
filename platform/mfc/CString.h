// Stand-in for the parts of MFC's CString the library uses: an owned ANSI
// text with concatenation, formatting and loading from the current resource
// module (the resource handle of the current module state). What MFC answers
// as a BOOL comes as its 32-bit value: BOOL itself is no installed name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/windows/WinTypes.h"

// One argument of a format text taken from a resource module.
struct SFormatArg {
    enum EKind { eSigned, eUnsigned, eDouble } eKind;
    int64_t nValue;
    double dValue;
};

class KFF_API CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}

    CString& operator=(const char* text) {
        m_text = text ? text : "";
        return *this;
    }
    CString& operator+=(const CString& other) {
        m_text += other.m_text;
        return *this;
    }
    CString& operator+=(const char* text) {
        if (text) m_text += text;
        return *this;
    }
    CString& operator+=(char c) {
        m_text += c;
        return *this;
    }

    friend CString operator+(const CString& a, const CString& b) { return CString(a) += b; }
    friend CString operator+(const CString& a, const char* b) { return CString(a) += b; }
    friend CString operator+(const char* a, const CString& b) { return CString(a) += b; }

    // Compare texts: without these a comparison with a literal would compare addresses.
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }

    // The text of `id` from the current resource module; false (text unchanged) when missing.
    int32_t LoadString(UINT id);

    // Formats with the text of `id` as the format. The text comes from a file,
    // so it must hold exactly one conversion per argument, of the argument's
    // type (d i o u x X c for integers, f F e E g G a A for doubles; no
    // positional or '*' fields, no length modifier beyond h, hh and l for a
    // double). A missing or unfit text empties the string and gives false.
    template <class... Args>
    int32_t Format(UINT id, Args... args) {
        const SFormatArg list[sizeof...(Args) + 1] = {MakeFormatArg(args)..., {SFormatArg::eSigned, 0, 0.0}};
        return FormatResource(id, list, sizeof...(Args));
    }
    // Formats with a format text from the code (checked by the compiler).
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int32_t IsEmpty() const { return m_text.empty(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    void Empty() { m_text.clear(); }
    const char* GetString() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }

    // Formats `args` with an already-loaded format text under the rules of Format(UINT, ...).
    static bool FormatChecked(const char* format, const SFormatArg* args, size_t count, std::string& out);

private:
    template <class T>
    static SFormatArg MakeFormatArg(T value) {
        static_assert(std::is_arithmetic_v<T> && (std::is_floating_point_v<T> || sizeof(T) <= 4),
                      "resource format texts take integers of at most 32 bits or doubles");
        if constexpr (std::is_floating_point_v<T>)
            return {SFormatArg::eDouble, 0, static_cast<double>(value)};
        else if constexpr (std::is_signed_v<T>)
            return {SFormatArg::eSigned, static_cast<int64_t>(value), 0.0};
        else
            return {SFormatArg::eUnsigned, static_cast<int64_t>(value), 0.0};
    }
    int32_t FormatResource(UINT id, const SFormatArg* args, size_t count);

    std::string m_text;
};
