// One kit request at a time in the process. The kit's callbacks, filter
// controls, global options and error list are process-wide: a request sets
// them, calls the kit and puts them back, so two requests on different
// threads would see each other's settings. Every entry point that calls the
// kit holds this lock for the whole request; it is reentrant, because a
// request's own work may make another (the flat JPEG entry points run a kit
// decode, a host's callback may decode a JPEG picture).
#pragma once

namespace kit {

class CRequestLock {
public:
    CRequestLock();
    ~CRequestLock();
    CRequestLock(const CRequestLock&) = delete;
    CRequestLock& operator=(const CRequestLock&) = delete;
};

}  // namespace kit
