#include "ModuleVerdict.h"

#include <cwchar>
#include <new>

#include "BaseLib/WFile.h"

namespace AVPluginManager {

bool ModuleVerdict::SetSentence(const WCHAR* text) {
    sentence.reset();
    std::size_t units = text != nullptr ? std::wcslen(text) : 0;
    if (units == 0) {
        return true;
    }
    if (units >= kVerdictSentenceUnits) {
        units = kVerdictSentenceUnits - 1;
    }
    sentence.reset(new (std::nothrow) WCHAR[units + 1]);
    if (!sentence) {
        return false;
    }
    std::wmemcpy(sentence.get(), text, units);
    sentence[units] = L'\0';
    return true;
}

bool ModuleVerdict::CopyVerdict(const ModuleVerdict& from) {
    state = from.state;
    flags = from.flags;
    detail = from.detail;
    time = from.time;
    return SetSentence(from.sentence.get());
}

void ModuleVerdict::AdoptVerdict(ModuleVerdict& from) {
    state = from.state;
    flags |= from.flags;
    detail = from.detail;
    time = from.time;
    sentence = std::move(from.sentence);
}

void ModuleVerdict::StampFailure() {
    if (time == 0 && Failed()) {
        time = WBASELIB::CurrentFileTime();
    }
}

}  // namespace AVPluginManager
