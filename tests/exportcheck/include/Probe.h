// The probe library's installed header: one entry point it exports, one it
// does not, and a class whose tables it exports.
#pragma once

int ProbeDeclared(int value);
int ProbeNotExported();

class CProbeDeclared {
public:
    virtual ~CProbeDeclared();
    virtual int Value() const;
};
