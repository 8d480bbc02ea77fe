/*
 * Counts the module's live objects with interlocked operations, so objects may come and go on
 * several threads.
 */
#include "FrameworkSdk/CFrameBaseObject.h"

namespace FRAMEWORKSDK {

volatile LONG LiveObjectCount = 0;

CFrameBaseObject::CFrameBaseObject(const WCHAR* /*objectName*/) { InterlockedIncrement(&LiveObjectCount); }

CFrameBaseObject::~CFrameBaseObject() { InterlockedDecrement(&LiveObjectCount); }

}  // namespace FRAMEWORKSDK
