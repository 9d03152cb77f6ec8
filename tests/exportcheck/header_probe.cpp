// A library whose exports and installed header disagree both ways: it exports
// a function and a class's tables that no header declares, and leaves out a
// declared function, beside a declared function and class that it exports.
#include "Probe.h"

int ProbeDeclared(int value) { return value + 1; }
CProbeDeclared::~CProbeDeclared() = default;
int CProbeDeclared::Value() const { return 1; }

// Refused: exported, declared nowhere a host can see.
int ProbeUndeclared(int value) { return value - 1; }
struct CProbeHidden {
    virtual ~CProbeHidden();
};
CProbeHidden::~CProbeHidden() = default;
