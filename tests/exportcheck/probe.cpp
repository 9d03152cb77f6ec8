// A library that exports, with default visibility, one symbol of each kind
// that the export check must refuse, beside one name that it allows.
#include <cstdint>
#include <map>
#include <string>

// Allowed: an external interface.
const char* QuorErrorText(int) { return ""; }

// Refused: a test hook, a Windows name in the global namespace, plain data,
// a class's table of virtual operations and its type information.
namespace qmm_test {
int64_t LiveBlocks() { return 0; }
}  // namespace qmm_test
void* GlobalAlloc(unsigned, unsigned long) { return nullptr; }
int g_nProbeCounter = 1;
struct CProbeInternal {
    virtual ~CProbeInternal();
};
CProbeInternal::~CProbeInternal() = default;

// Refused: a weak instance of a standard library template.
template class std::map<int, std::string>;
