// Every sentence a module status can carry fits its 128 units whole: it
// ends with its period, so no cause was cut off, whatever the numbers in it.
#include <gtest/gtest.h>

#include <climits>
#include <cwchar>
#include <string>

#include "registry/ModuleStatus.h"

using namespace AVPluginManager;

namespace {

std::string Narrow(const WCHAR* text) { return std::string(text, text + std::wcslen(text)); }

void ExpectWhole(const WCHAR* sentence) {
    std::size_t units = std::wcslen(sentence);
    ASSERT_GT(units, 0u);
    EXPECT_LT(units, 127u) << Narrow(sentence);
    EXPECT_EQ(sentence[units - 1], L'.') << "cut: " << Narrow(sentence);
}

TEST(ReasonText, EverySentenceFitsWholeWithItsLargestNumbers) {
    // Every reason the list has, from the first after None to the last.
    int reasons = 0;
    for (int r = static_cast<int>(ModuleReason::None) + 1; r <= static_cast<int>(kLastModuleReason); ++r) {
        WCHAR sentence[128];
        ModuleReasonText(static_cast<ModuleReason>(r), static_cast<HRESULT>(0x80000000L), sentence, 128);
        SCOPED_TRACE(r);
        ExpectWhole(sentence);
        ++reasons;
    }
    EXPECT_GE(reasons, 13) << "every reason of the list, Probed, ChangedSinceProbed and Skipped among them";
    const RecordRefusal refusals[] = {RecordRefusal::InfoFailed, RecordRefusal::NullFunction,
                                      RecordRefusal::NameNotTerminated};
    for (RecordRefusal refusal : refusals) {
        WCHAR sentence[128];
        NoValidRecordText(LONG_MAX, refusal, L"pfnMethod9", sentence, 128);
        ExpectWhole(sentence);
        EXPECT_NE(std::wcsstr(sentence, L"2147483647"), nullptr) << "names the record: " << Narrow(sentence);
    }
}

// Where the room is too small for the record's name, the sentence says less, never half.
TEST(ReasonText, ASentenceWithoutRoomForTheRecordSaysLessNotHalf) {
    WCHAR sentence[48];
    NoValidRecordText(3, RecordRefusal::NullFunction, L"pfnMethod3", sentence, 48);
    EXPECT_EQ(std::wstring(sentence), L"The module described no plugin validly.");
}

}  // namespace
