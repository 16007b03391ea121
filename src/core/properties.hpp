// The numbers of the engine properties that ReadProperty and WriteProperty take: the conversion
// frame and the engine name them here, once.
#pragma once

#include <cstdint>

namespace ostrel {

namespace prop {
// Each value is written out rather than counted up by an enum, so adding or moving a line never
// renumbers the others. All are plain 32-bit integers, so the compiler does not notice one passed
// in place of another.
inline constexpr std::uint32_t kChangeLogging = 0;
// DatasetProps::bReadOnly carries this property and refers to it by its number, 1.
inline constexpr std::uint32_t kReadOnly = 1;
inline constexpr std::uint32_t kChangeCount = 2;
inline constexpr std::uint32_t kConstraintsDisabled = 3;
inline constexpr std::uint32_t kPartial = 4;
inline constexpr std::uint32_t kLiveRecords = 5;
inline constexpr std::uint32_t kNoAutoInc = 6;
inline constexpr std::uint32_t kIsDelta = 7;
inline constexpr std::uint32_t kRowsOnly = 8;
inline constexpr std::uint32_t kReconcileValue = 9;
inline constexpr std::uint32_t kSavepoint = 10;
// Decides what DatasetProps::iFields counts: the collapsed fields when set, else the expanded
// ones.
inline constexpr std::uint32_t kCollapsedArrays = 11;
inline constexpr std::uint32_t kSemantics = 12;
inline constexpr std::uint32_t kFullFieldName = 13;
// Holds 14 so that the number is not taken for a free one.
inline constexpr std::uint32_t kReserved14 = 14;
inline constexpr std::uint32_t kParentField = 15;
inline constexpr std::uint32_t kChangeIndexView = 16;
inline constexpr std::uint32_t kFirstUniqueIndex = 17;
inline constexpr std::uint32_t kUpdateMode = 18;
inline constexpr std::uint32_t kStreamMode = 19;
inline constexpr std::uint32_t kDisableDeletes = 20;
inline constexpr std::uint32_t kDisableInserts = 21;
inline constexpr std::uint32_t kDisableEdits = 22;
inline constexpr std::uint32_t kKeepTrailingSpaces = 23;
// Not kChangeCount, which is 2; the names differ by two letters and a mix-up still compiles.
inline constexpr std::uint32_t kChangeCounter = 24;
inline constexpr std::uint32_t kUtf8Strings = 25;
inline constexpr std::uint32_t kUtf8StatusTexts = 26;
// The highest number in use; 0 to 27 have no gap, so the next free one is 28.
inline constexpr std::uint32_t kCodePage = 27;
}  // namespace prop

}  // namespace ostrel
