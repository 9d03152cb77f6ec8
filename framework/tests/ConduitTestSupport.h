// What the conduit tests share: which operation serves each table entry, and
// calling every entry of a table with made-up arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/host/FileRequest.h"

namespace conduit_test {

// Which operation serves each entry (by table offset on a 32-bit target); the
// entries of no operation are absent from a conduit's table.
inline const std::map<int, int> kSlotByOffset = {
    {20, 1},   {36, 2},   {24, 3},   {44, 4},   {28, 5},   {188, 6},  {172, 7},  {92, 8},   {72, 9},   {68, 10},
    {60, 11},  {244, 12}, {236, 13}, {216, 14}, {224, 15}, {228, 16}, {240, 17}, {196, 18}, {288, 19}, {252, 20},
    {200, 21}, {204, 22}, {284, 25}, {256, 26}, {264, 27}, {268, 28}, {40, 29},  {128, 30}, {328, 31}, {292, 32},
    {192, 33}, {248, 34}, {96, 35},  {304, 36}, {100, 37}, {104, 38}, {108, 39}, {112, 40}, {320, 41}, {152, 42},
    {308, 43}, {156, 44}, {184, 45}, {316, 46}, {88, 47},  {176, 48}, {148, 49}, {300, 50}, {180, 51}, {312, 52},
    {144, 53}, {136, 54}, {132, 55}, {140, 56}, {116, 57}, {120, 58}, {124, 59}, {332, 60}, {336, 61}, {340, 62},
};
inline const std::set<int> kAbsentOffsets = {32,  48,  52,  56,  64,  76,  80,  84,  160, 164, 168,
                                      208, 212, 220, 232, 260, 272, 276, 280, 296, 324, 344};

template <class T>
uintptr_t Word(T value) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(value);
    else
        return static_cast<uintptr_t>(value);
}

template <class... T>
std::vector<uintptr_t> Words(T... values) {
    return {Word(values)...};
}

inline int OffsetOf(const tSFILECALLBACKS& table, const void* entry) {
    const auto index = (static_cast<const char*>(entry) - reinterpret_cast<const char*>(&table.lpfnWantAlphaChannels)) /
                       static_cast<std::ptrdiff_t>(sizeof(void*));
    return 20 + 4 * static_cast<int>(index);
}

// Distinct made-up arguments for an entry: pointers that are never followed, small numbers.
template <class T>
T Sample(size_t i) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(uintptr_t(0x1000) * (i + 1));
    else
        return static_cast<T>(0x70 + i);
}

template <class R, class... P, size_t... I>
R CallWithSamples(R (*fn)(void*, P...), void* context, std::vector<uintptr_t>& sent, std::index_sequence<I...>) {
    sent = {Word(Sample<P>(I))...};
    return fn(context, Sample<P>(I)...);
}

template <class R, class... P>
R CallWithSamples(R (*fn)(void*, P...), void* context, std::vector<uintptr_t>& sent) {
    return CallWithSamples(fn, context, sent, std::index_sequence_for<P...>{});
}

template <class R, class... P>
R ResultOfEntry(R (*)(void*, P...));

// Runs `check(name, offset, entry)` for each of the 82 entries of a table.
template <class Check>
void ForEachEntry(tSFILECALLBACKS& table, Check&& check) {
#define KFF_VISIT(ret, name, params, args, offset) check(#name, OffsetOf(table, &table.name), table.name);
    KFF_CALLBACK_ENTRIES(KFF_VISIT)
#undef KFF_VISIT
}

}  // namespace conduit_test
