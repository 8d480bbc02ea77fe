// The base of every object of the module: it keeps LiveObjectCount, which the
// module's unload test reads.
#pragma once

#include <windows.h>

namespace FRAMEWORKSDK {

// Objects alive in the module, from the start of construction to the end of
// the destructor. Changed only by interlocked operations.
extern volatile LONG LiveObjectCount;

class CFrameBaseObject {
public:
    // The name is for diagnostics only and is not kept.
    explicit CFrameBaseObject(const WCHAR* objectName);
    ~CFrameBaseObject();

    CFrameBaseObject(const CFrameBaseObject&) = delete;
    CFrameBaseObject& operator=(const CFrameBaseObject&) = delete;
};

}  // namespace FRAMEWORKSDK
