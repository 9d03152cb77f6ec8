/*
 * Gives the tests a scratch folder, shell commands and whole-file reads and writes. Failures come
 * back as values for the test to check: an empty folder path, -1, an empty string or vector, or
 * false. KeepFuzzSeed writes through WriteBytes, so its result is that of the write.
 */
#include "tests/support/Tools.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

namespace kff_test {

CTempDir::CTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kff-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern must be a writable string. On failure
    // m_path stays empty, and the destructor then removes nothing.
    if (mkdtemp(pattern.data())) m_path = pattern;
}

CTempDir::~CTempDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

int RunTool(const std::string& command) {
    const int status = std::system(command.c_str());
    // A command ended by a signal gives -1 too, but one the shell cannot find exits normally with
    // 127.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string RunToolCapture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string FileKind(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a link is told as one even when its target is gone.
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link";
    if (S_ISREG(st.st_mode)) return "file";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISCHR(st.st_mode)) return "char " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
    return "other";
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool KeepFuzzSeed(const std::string& sourceDir, const std::string& target, const std::string& name,
                  const std::vector<uint8_t>& bytes) {
    const std::filesystem::path dir = std::filesystem::path(sourceDir) / "build/fuzz-corpus" / target;
    std::error_code ignored;
    // A failure here shows up in the write below, which cannot open a file in a folder that does
    // not exist.
    std::filesystem::create_directories(dir, ignored);
    return WriteBytes((dir / name).string(), bytes);
}

}  // namespace kff_test
