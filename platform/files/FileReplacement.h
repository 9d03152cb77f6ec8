// Writing a file so that a write that fails, is cancelled or is killed never
// harms what it would replace; every writer of the library goes through it.
//
// A regular file, a link to one or a name not yet taken gets a new file in
// its folder, which takes the name only once it is whole (permissions, owner
// and links as they were); where the file system offers unnamed files, the
// new file has no name until then, so that even a kill leaves nothing behind.
// A device, a FIFO, a socket or a process's open descriptor (/dev/stdout,
// /proc/self/fd/N) is written through, never replaced, and "-" is standard
// output; their bytes wait in memory until the write completes, so that a
// writer may seek and a failed write sends nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

class CFileReplacement {
public:
    enum class EKind { eNone, eReplace, eWriteThrough };

    CFileReplacement() = default;
    // Abandons a write that was not committed.
    ~CFileReplacement();
    CFileReplacement(const CFileReplacement&) = delete;
    CFileReplacement& operator=(const CFileReplacement&) = delete;

    // Readies the write of `path`; false with the system's reason in Error(),
    // nothing made and the target untouched.
    bool Begin(const char* path);
    // While the write runs, where its bytes go: a descriptor that writes,
    // reads and seeks, and a name that opens the same file (for code that
    // writes by name).
    int Fd() const { return m_fdWork; }
    const std::string& WorkPath() const { return m_sWorkPath; }
    EKind Kind() const { return m_eKind; }
    // Appends `count` bytes at the descriptor's position; false with the reason.
    bool Write(const void* bytes, size_t count);
    // The write completed: the target takes the bytes. False with the reason;
    // a replaced target is then as it was. Either way the write is over.
    bool Commit();
    // The write is dropped: nothing of it stays, the target is as it was.
    void Abandon() noexcept;
    int Error() const { return m_nError; }

private:
    bool Fail(int error);
    bool BeginReplace(const std::string& target, const struct stat* existing);
    bool BeginWriteThrough(const char* path, bool socket);
    bool OpenUnnamed(const std::string& folder, const std::string& name);
    bool OpenNamed(const std::string& folder, const std::string& name);
    bool OpenSpool();
    bool CommitReplace();
    bool CommitWriteThrough();

    EKind m_eKind = EKind::eNone;
    int m_nError = 0;
    int m_fdWork = -1;
    std::string m_sWorkPath;
    // Replacing: the name that takes the new file, and the name the new file
    // has on its way there (m_bNamed while it is on disk).
    std::string m_sTarget;
    std::string m_sNamed;
    bool m_bNamed = false;
    int m_nNamedSlot = -1;
    bool m_bTargetExists = false;
    mode_t m_nMode = 0;
    uid_t m_nUid = 0;
    gid_t m_nGid = 0;
    // Writing through: the target's descriptor, closed at the end unless it is standard output.
    int m_fdTarget = -1;
    bool m_bOwnTarget = false;
};

// Removes the named files of the writes in progress; safe in a signal
// handler, so that a process ended by a signal leaves none of them.
void RemoveReplacementFiles() noexcept;

namespace file_replacement_test {
// The nth step from now on (making the new file, each chunk written, sync,
// permissions, link, rename, each chunk written through) fails with EIO; 0 for none.
void FailStep(int nth);
// At the nth step from now on `action` runs first (a signal, say); the step
// fails with EIO when it answers true.
void AtStep(int nth, bool (*action)());
// New files always get a name, as on a file system without unnamed files.
void UseNamedFiles(bool named);
}  // namespace file_replacement_test
