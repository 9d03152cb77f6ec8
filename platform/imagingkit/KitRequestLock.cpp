/*
 * Constructing a lock object takes one process-wide recursive mutex, made on first use; destroying
 * it releases one level.
 */
#include "platform/imagingkit/KitRequestLock.h"

#include <mutex>

namespace kit {
namespace {

std::recursive_mutex& RequestMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

CRequestLock::CRequestLock() { RequestMutex().lock(); }
CRequestLock::~CRequestLock() { RequestMutex().unlock(); }

}  // namespace kit
