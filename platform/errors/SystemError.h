// The system's reason (an errno value) behind the last file failure on this
// thread, 0 when none was noted; the error object carries only the code, so a
// caller that shows the failure to a person asks here for the why.
#pragma once

int QuorLastSystemError();
void QuorNoteSystemError(int error);

// The same for a check that refused a file: the limit it applied, in words
// ("" when none was noted). The text is copied.
const char* QuorLastErrorDetail();
void QuorNoteErrorDetail(const char* text);
