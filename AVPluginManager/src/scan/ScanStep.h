// The interface every step of a scan shares (Scan.h). A step looks at a
// module's job and moves it on: it settles it, hands it to work that ends
// later, marks it for loading, or leaves it for the next step. A step that
// loads into this process, registers or writes the walk's lines works on a
// module only at its turn, in walk order. Steps keep no state of their own:
// what one scan's steps share is its context.
#pragma once

#include "scan/ModuleJob.h"
#include "scan/ScanContext.h"

namespace AVPluginManager {

class ScanStep {
public:
    // Whether the step waits for job's turn in walk order before it moves it.
    virtual bool NeedsTurn(const ModuleJob& job) const = 0;
    // Moves job on. A step with nothing to do for it leaves it as it is.
    virtual void Move(ScanContext& scan, ModuleJob& job) const = 0;
    // Work that ended later (a probe's answer) came in for job at this step,
    // maybe ahead of its turn: what needs no turn may be done with it now.
    virtual void Landed(ScanContext&, ModuleJob&) const {}

protected:
    ~ScanStep() = default;
};

}  // namespace AVPluginManager
