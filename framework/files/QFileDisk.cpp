/*
 * Implements the file interface with system calls on one descriptor. The path is stored once, Open
 * turns it into a descriptor and a reason, and the other operations check both before they touch
 * the file. Close resets descriptor and reason but keeps the path, so the same object can be
 * opened again. Failures are thrown as error codes; Open, Read, Write and Flush first note the
 * system's own error. Sizes and positions are 64-bit inside and are refused when the 32-bit result
 * cannot carry them.
 */
#include "framework/files/QFileDisk.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/files/SameDiskFile.h"
#include "platform/errors/QuorErrors.h"
#include "platform/errors/SystemError.h"

namespace {

// The largest size or position a 32-bit result can carry; all bits set was the
// failure value of the system call, so it is refused as well.
constexpr off_t kMax32 = 0xFFFFFFFE;

// An open descriptor is preferred to the path, because it still identifies the file after a
// rename.
bool StatOf(const char* path, int fd, struct stat& st) {
    if (fd >= 0) return ::fstat(fd, &st) == 0;
    if (path[0] == '\0') return false;
    return ::stat(path, &st) == 0;
}

}  // namespace

CQFileDisk::CQFileDisk() : m_hFile(-1), m_eReason(eNotOpen) { m_szPath[0] = '\0'; }

// The delegated constructor has finished by then, so a path refused here still runs the
// destructor, which finds no descriptor to close.
CQFileDisk::CQFileDisk(const char* path) : CQFileDisk() { SetFilePathname(path); }

CQFileDisk::~CQFileDisk() { Close(); }

void CQFileDisk::SetFilePathname(const char* path) {
    if (m_szPath[0] != '\0' || !path) ThrowQuorError(eErrInvalidParameter);
    const size_t length = std::strlen(path);
    if (length > kMaxPath) ThrowQuorError(eErrInvalidParameter);
    std::memcpy(m_szPath, path, length + 1);
}

void CQFileDisk::Open(OpenReason reason) {
    if (m_szPath[0] == '\0' || m_eReason != eNotOpen || m_hFile >= 0) ThrowQuorError(eErrInvalidParameter);
    int flags = -1;
    switch (reason) {
        case eOpenRead: flags = O_RDONLY; break;
        // Creates a missing file but keeps existing contents, whereas eOpenWrite empties the file
        // at once.
        case eOpenReadWrite: flags = O_RDWR | O_CREAT; break;
        case eOpenWrite: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
        default: break;
    }
    int fd = -1;
    if (flags != -1) {
        do {
            fd = ::open(m_szPath, flags | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        // A directory opens for reading on Linux but holds no file data.
        struct stat st;
        if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        QuorNoteSystemError(flags == -1 ? EINVAL : errno ? errno : EISDIR);
        m_eReason = eNotOpen;
        ThrowQuorError(reason == eOpenRead ? eErrFileOpen : eErrFileCreate);
    }
    m_hFile = fd;
    m_eReason = reason;
}

uint32_t CQFileDisk::Read(void* buffer, uint32_t count, bool exact) {
    if ((m_eReason != eOpenRead && m_eReason != eOpenReadWrite) || m_hFile < 0 || !buffer)
        ThrowQuorError(eErrInvalidParameter);
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // The system may deliver less than asked before the end: 32767 bytes can arrive as 20000 and
    // then 12767. Looping makes a short count mean the end of the file, which the block copy in
    // vcQFile relies on to stop.
    while (done < count) {
        const ssize_t n = ::read(m_hFile, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A failed read is an error even when nothing arrived: 0 would read as the end of the file.
            QuorNoteSystemError(errno);
            ThrowQuorError(eErrFileRead);
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    // The bytes that did arrive are already in the buffer and the position has moved past them.
    if (exact && done < count) ThrowQuorError(eErrFileRead);
    return done;
}

void CQFileDisk::Write(void* const buffer, uint32_t count) {
    if ((m_eReason != eOpenReadWrite && m_eReason != eOpenWrite) || m_hFile < 0 || !buffer)
        ThrowQuorError(eErrInvalidParameter);
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_hFile, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            QuorNoteSystemError(errno);
            ThrowQuorError(eErrFileWrite);
        }
        // Without progress the loop would not end, so a zero count is treated as a full disk.
        if (n == 0) {
            QuorNoteSystemError(ENOSPC);
            ThrowQuorError(eErrFileWrite);
        }
        done += static_cast<uint32_t>(n);
    }
}

void CQFileDisk::Flush() {
    if ((m_eReason != eOpenReadWrite && m_eReason != eOpenWrite) || m_hFile < 0)
        ThrowQuorError(eErrInvalidParameter);
    if (::fsync(m_hFile) != 0) {
        QuorNoteSystemError(errno);
        ThrowQuorError(eErrFileWrite);
    }
}

// Does not throw and may be repeated; the destructor and Delete call it whether or not the file is
// open.
void CQFileDisk::Close() {
    if (m_hFile >= 0) ::close(m_hFile);
    m_hFile = -1;
    m_eReason = eNotOpen;
}

void CQFileDisk::Delete() {
    if (m_szPath[0] == '\0') ThrowQuorError(eErrInvalidParameter);
    Close();
    if (::unlink(m_szPath) != 0) ThrowQuorError(eErrFileDelete);
}

uint32_t CQFileDisk::GetFileSize() const {
    if (m_eReason == eNotOpen || m_hFile < 0) ThrowQuorError(eErrInvalidParameter);
    struct stat st;
    if (::fstat(m_hFile, &st) != 0 || st.st_size < 0 || st.st_size > kMax32) ThrowQuorError(eErrFileSeek);
    return static_cast<uint32_t>(st.st_size);
}

uint32_t CQFileDisk::Seek(int32_t offset, OriginForSeek origin) {
    if (m_eReason == eNotOpen || m_hFile < 0) ThrowQuorError(eErrInvalidParameter);
    int whence;
    switch (origin) {
        case eSeekBegin: whence = SEEK_SET; break;
        case eSeekCurrent: whence = SEEK_CUR; break;
        case eSeekEnd: whence = SEEK_END; break;
        default: ThrowQuorError(eErrFileSeek);
    }
    // Remembered so that a move beyond the 32-bit range can be undone. The offset is signed, so a
    // position of 2 GiB or more takes a relative seek or one from the end.
    const off_t before = ::lseek(m_hFile, 0, SEEK_CUR);
    if (before < 0) ThrowQuorError(eErrFileSeek);
    const off_t result = ::lseek(m_hFile, static_cast<off_t>(offset), whence);
    if (result < 0) ThrowQuorError(eErrFileSeek);
    if (result > kMax32) {
        // A position the caller cannot be told is refused, and the file stays where it was.
        ::lseek(m_hFile, before, SEEK_SET);
        ThrowQuorError(eErrFileSeek);
    }
    return static_cast<uint32_t>(result);
}

const char* CQFileDisk::GetFilePathname() const { return m_szPath; }

// Compares device and inode, so two spellings of a path, or links to one file, count as the same.
// vcQFile::Copy asks this while its target is still closed, hence the lookup by path; a target
// that does not exist yet gives false.
bool IsSameDiskFile(const vcQFile& a, const vcQFile& b) {
    const auto* da = dynamic_cast<const CQFileDisk*>(&a);
    const auto* db = dynamic_cast<const CQFileDisk*>(&b);
    if (!da || !db) return false;
    struct stat sa, sb;
    if (!StatOf(da->m_szPath, da->m_hFile, sa) || !StatOf(db->m_szPath, db->m_hFile, sb)) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
