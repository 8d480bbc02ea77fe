// One module described for the manager's probe client: DescribeModule with
// the probe's settings (its folder current, the machine checked first, the
// count bounded), the module freed again before the answer is sent.
#pragma once

#include <windows.h>

#include <memory>

#include "probe/ProbeProtocol.h"

namespace AVPluginScan {

// An answer and its records, in one block as they go on the channel.
class Description {
public:
    Description() = default;
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;

    // Describes the module at path for the request numbered sequence. False
    // only when memory for the answer ran out.
    bool Describe(DWORD sequence, const WCHAR* path);

    const void* Bytes() const { return m_block.get(); }
    DWORD Size() const { return m_size; }

private:
    class Records;

    AVPluginManager::Probe::AnswerHead* Head() {
        return reinterpret_cast<AVPluginManager::Probe::AnswerHead*>(m_block.get());
    }
    AVPluginManager::Probe::AnswerRecord& Record(LONG index) {
        return reinterpret_cast<AVPluginManager::Probe::AnswerRecord*>(
            m_block.get() + sizeof(AVPluginManager::Probe::AnswerHead))[index];
    }
    bool Allocate(LONG records);

    std::unique_ptr<unsigned char[]> m_block;
    DWORD m_size = 0;
};

}  // namespace AVPluginScan
