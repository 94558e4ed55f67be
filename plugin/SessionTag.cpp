// Session tags under a named mutex shared by every process of the machine.
// A mutex left locked (its holder died) is waited for 5 seconds, then
// removed, and the tag is made without it.
#include "plugin/SessionTag.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/sync/named_mutex.hpp>

#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>

#include "scanlib/log.h"

namespace bip = boost::interprocess;

namespace {

// 2012-09-27 16:54:30.308 UTC as a file time.
constexpr uint64_t kTagEpoch = 129932384703080000ull;
// File time of the Unix epoch.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

}  // namespace

uint64_t CurrentFileTime() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  int64_t units = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return kUnixEpochFileTime + static_cast<uint64_t>(units);
}

uint32_t SessionTimeValue(uint64_t fileTime) {
  // Unsigned on purpose: a clock before the epoch wraps.
  return static_cast<uint32_t>((fileTime - kTagEpoch) / 1000000ull);
}

std::string TagFrom(uint32_t t, uint32_t processId) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  static constexpr char kDigits[] = "0123456789";
  std::string tag;
  for (; t != 0; t /= 26) tag += kLetters[t % 26];
  for (; processId != 0; processId /= 10) tag += kDigits[processId % 10];
  return tag;
}

bool RemoveSessionTagMutex(const char* mutexName) {
  try {
    return bip::named_mutex::remove(mutexName);
  } catch (...) {
    return false;
  }
}

std::string UniqueSessionTag(const char* mutexName) {
  LogPrintf("UniqueSessionTag\n");
  std::unique_ptr<bip::named_mutex> mutex;
  bool locked = false;
  try {
    bip::permissions all;
    all.set_unrestricted();
    mutex = std::make_unique<bip::named_mutex>(bip::open_or_create, mutexName, all);
    boost::posix_time::ptime deadline =
        boost::posix_time::microsec_clock::universal_time() + boost::posix_time::seconds(5);
    LogPrintf("  locking mutex...\n");
    locked = mutex->timed_lock(deadline);
    if (!locked) {
      LogPrintf("lock timed out - removing mutex...\n");
      RemoveSessionTagMutex(mutexName);
    }
  } catch (const std::exception& e) {
    LogPrintf("**session tag mutex: %s\n", e.what());
  }
  uint32_t t = SessionTimeValue(CurrentFileTime());
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  if (locked) {
    try {
      mutex->unlock();
    } catch (...) {
    }
  }
  mutex.reset();
  LogPrintf("  t=%u\n", t);
  return TagFrom(t, static_cast<uint32_t>(GetCurrentProcessId()));
}
