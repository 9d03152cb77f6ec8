// Running the independent tools the interoperability tests compare with, and
// scratch folders for the files they exchange.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kff_test {

// A folder made for one test and removed with everything in it afterwards.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command; its exit status (-1 when it could not run). Output
// goes to the test's log.
int RunTool(const std::string& command);
// Runs a command and returns its standard output.
std::string RunToolCapture(const std::string& command);

// The real tools, by absolute path: PATH may hold stand-ins.
inline const char* kConvert = "/usr/bin/convert";
inline const char* kPython = "/usr/bin/python3";

std::vector<uint8_t> ReadBytes(const std::string& path);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// What a name is, as lstat sees it: "file", "link", "fifo", "socket",
// "folder", "char MAJOR,MINOR", "missing" or "other".
std::string FileKind(const std::string& path);
// Keeps a test's file as a seed of a fuzz target: in build/fuzz-corpus/<target>
// under the source folder, where the fuzz script finds it.
bool KeepFuzzSeed(const std::string& sourceDir, const std::string& target, const std::string& name,
                  const std::vector<uint8_t>& bytes);

}  // namespace kff_test
