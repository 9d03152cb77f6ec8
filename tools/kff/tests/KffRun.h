// Running the built host tool from its tests, and reading what it printed.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Tools.h"

namespace kff_run {

// Output and exit status of one kff run.
struct SRun {
    std::string out;  // standard output and error, in the order written
    int status;
};

// Runs a shell command line; its output and the status of its last command.
inline SRun Shell(const std::string& command) {
    const std::string text = kff_test::RunToolCapture(command + " 2>&1; echo \"#$?\"");
    const size_t mark = text.rfind('#');
    return {text.substr(0, mark), mark == std::string::npos ? -1 : std::atoi(text.c_str() + mark + 1)};
}

// Runs the tool with a shell-quoted argument string.
inline SRun Kff(const std::string& args) { return Shell(std::string("'") + KFF_TOOL + "' " + args); }

// Standard output alone (standard error dropped).
inline std::string KffOut(const std::string& args) {
    return kff_test::RunToolCapture(std::string("'") + KFF_TOOL + "' " + args + " 2>/dev/null");
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A Python expression over the JSON the tool printed (`d`), as Python's json
// module reads it from the bytes as UTF-8; "" when it does not parse.
inline std::string JsonEval(const kff_test::CTempDir& dir, const std::string& json, const std::string& expression) {
    const std::string file = dir.File("info.json");
    kff_test::WriteBytes(file, std::vector<uint8_t>(json.begin(), json.end()));
    return kff_test::RunToolCapture(
        std::string(kff_test::kPython) +
        " -c \"import json,sys; d = json.load(open(sys.argv[1], encoding='utf-8')); print(" + expression + ")\" '" +
        file + "'");
}

// The line of `kff formats` for a format id, or "".
inline std::string FormatsLine(const std::string& listing, int id) {
    const std::string prefix = std::to_string(id) + " ";
    for (size_t start = 0; start < listing.size();) {
        const size_t end = listing.find('\n', start);
        const std::string line = listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind(prefix, 0) == 0) return line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

}  // namespace kff_run
