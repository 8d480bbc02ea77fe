// One module described as the manager's scan would describe it: its folder
// current while it loads, both exports called, each record checked, the
// module freed again before the answer is sent.
#pragma once

#include <windows.h>

#include "AVPluginManager/ProbeProtocol.h"

namespace AVPluginScan {

// An answer and its records, in one block as they go on the channel.
class Description {
public:
    Description() = default;
    ~Description() { delete[] m_block; }
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;

    // Describes the module at path for the request numbered sequence. False
    // only when memory for the answer ran out.
    bool Describe(DWORD sequence, const WCHAR* path);

    const void* Bytes() const { return m_block; }
    DWORD Size() const { return m_size; }

private:
    AVPluginManager::Probe::AnswerHead* Head() {
        return reinterpret_cast<AVPluginManager::Probe::AnswerHead*>(m_block);
    }
    bool Allocate(LONG records);

    unsigned char* m_block = nullptr;
    DWORD m_size = 0;
};

// The IMAGE_FILE_MACHINE_* of the image file at path, or 0 when it cannot be read as one.
DWORD ImageMachine(const WCHAR* path);

}  // namespace AVPluginScan
