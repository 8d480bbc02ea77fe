#include "ComponentTable.h"

#include "AVPluginManager/IAVPluginManager.h"
#include "manager/CAVPluginManager.h"

namespace AVPluginManager {

const ComponentTemplate ComponentTable[] = {
    {L"AVPluginManager", &CLSID_AVPluginManager, nullptr, &CAVPluginManager::CreateObject},
};

const LONG ComponentCount = sizeof(ComponentTable) / sizeof(ComponentTable[0]);

}  // namespace AVPluginManager
