// Shared-memory channel between the filter plug-in and the desktop application.
//
// A CZOIPC<T> is one named block of `count` elements of T that two processes of the same user on
// one machine use together: the filter plug-in creates and fills it, starts the application, and
// the application opens it by the same name and works on the elements in place. A channel is two
// segments, each a regular file in the private folder
//     /tmp/boost_interprocess_<user>/Quarn_IPC/
// (<user> is the environment variable USER, else the account name of the effective user):
//   - the data segment, named as the channel: the elements, then 16 guard bytes of value 8;
//   - the information segment, named as the channel followed by "Info", 32 bytes:
//       0  u64  element count
//       8  u32  lock word (0 free, 1 held; changed only by atomic compare-and-swap)
//      12  u32  recursion count of the holder
//      16  i32  holder's process id (0 when free)
//      20  4    zero
//      24  u64  holder's thread handle (0 when free)
// Both folders are created with mode 0700 and refused when they are not folders, not owned by
// the effective user or open to other users; segment files are created with mode 0600 and never
// opened through a symbolic link. Every creation and every opening of a segment removes whatever
// else lies in the per-user folder (stale folders and files of other runs), never following a
// link; the "Quarn_IPC" folder with the live segments is kept.
//
// The lock is a recursive try-lock shared by both processes, per (process, thread). Holding it is
// a convention between the two programs: the channel does not stop anyone from touching the data
// without it. A holder that dies while holding it leaves it held.
//
// The channel is used by one thread per process. Objects are neither copyable nor movable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>

#include "zotrace.h"

namespace zo::ipc {

// Result codes of the channel; the constructor throws kSizeFailed, kNotThere and kCreateFailed
// as plain ints.
inline constexpr int kDone = 0;               // lock, unlock, verifyMem succeeded
inline constexpr int kLockBusy = 1;           // lock: held by someone else
inline constexpr int kSizeFailed = -1000;     // create: the segments could not be sized
inline constexpr int kNotOpen = -1001;        // lock, unlock: the channel is not open
inline constexpr int kReleaseFailed = -1002;  // unlock: the caller does not hold the lock
inline constexpr int kNotThere = -1004;       // open: the segments are missing or damaged
inline constexpr int kGuardDamaged = -1005;   // verifyMem: a guard byte is not 8
inline constexpr int kCreateFailed = -1006;   // create: the segments could not be created

inline constexpr std::size_t kGuardSize = 16;
inline constexpr unsigned char kGuardValue = 8;
inline constexpr std::size_t kInfoSize = 32;
inline constexpr char kInfoSuffix[] = "Info";

// An owned file descriptor; closed on destruction. -1 when empty.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  int get() const { return fd_; }
  int release() noexcept;
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// An owned shared read-write mapping of a whole file; unmapped on destruction.
class MappedRegion {
 public:
  MappedRegion() = default;
  MappedRegion(MappedRegion&& other) noexcept;
  MappedRegion& operator=(MappedRegion&& other) noexcept;
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;
  ~MappedRegion() { reset(); }

  // Maps the first `size` bytes of the open file, shared and read-write. Throws
  // std::system_error when the mapping fails.
  static MappedRegion map(const FileHandle& file, std::uint64_t size);

  void* address() const { return address_; }
  std::uint64_t size() const { return size_; }
  void reset() noexcept;

 private:
  void* address_ = nullptr;
  std::uint64_t size_ = 0;
};

// Path of the per-user folder: the first of "/tmp", "TMPDIR", "TMP", "TEMP" (literal path
// names) that exists, else "/tmp", followed by "/boost_interprocess_" and the user name. Throws
// std::system_error when no user name can be found or it cannot name one folder.
std::string userFolderPath();

// Throws std::system_error unless `name` can name a channel: a non-empty file name without
// '/', other than "." and "..".
void checkChannelName(const char* name);

// Opens the segment file `segmentName` read-write in the channel folder, creating it
// exclusively (mode 0600) when `create` is set. Creates the folders when missing, refuses unsafe
// ones and cleans the per-user folder first. Throws std::system_error on every failure,
// with a text that names what failed.
FileHandle openSegment(const char* segmentName, bool create);

// Removes the segment file `segmentName` when it exists; creates and cleans nothing, reports
// nothing.
void removeSegment(const char* segmentName) noexcept;

// Size in bytes of the open file; throws std::system_error when it cannot be queried.
std::uint64_t fileSize(const FileHandle& file);

// Sets the size of the open file; false when that fails.
bool resizeFile(const FileHandle& file, std::uint64_t size) noexcept;

// Operations on a mapped information segment.
void initInfo(void* info, std::uint64_t count) noexcept;
std::uint64_t infoCount(const void* info) noexcept;
int lockInfo(void* info);  // throws std::system_error at the recursion limit
int unlockInfo(void* info) noexcept;

}  // namespace zo::ipc

// One shared-memory channel over elements of type T (IPCParams2 or unsigned char).
template <class T>
class CZOIPC {
  static_assert(std::is_trivially_copyable_v<T>, "channel elements are plain bytes");

 public:
  // count not 0: creates the channel for `count` elements, first removing files of the same
  // names left by an earlier run; the elements are zero and the lock is free. count 0: opens the
  // existing channel and takes its count from it. `name` is kept by address and must outlive the
  // object; it must be a non-empty file name without '/'.
  // Throws the int kCreateFailed (-1006) when the segments cannot be created, kSizeFailed (-1000)
  // when they cannot be sized, kNotThere (-1004) when they cannot be opened or are damaged (too
  // short for their count); each after one trace line. A failure to map a segment leaves as
  // std::system_error.
  CZOIPC(const char* name, std::uint64_t count);

  // Unmaps and closes both segments and removes both names, so the first holder to finish
  // deletes the files; the other holder's mapping stays valid.
  ~CZOIPC();

  CZOIPC(const CZOIPC&) = delete;
  CZOIPC& operator=(const CZOIPC&) = delete;

  // Tries to take the lock without waiting: 0 taken (or taken once more by its holder), 1 held
  // by someone else, -1001 not open. Throws std::system_error when the holder's recursion count
  // is at its limit of 4294967295.
  int lock();

  // Releases one level of the lock: 0 done, -1001 not open, -1002 the caller does not hold the
  // lock (nothing is changed).
  int unlock();

  // 0 when all 16 guard bytes after the elements are still 8, else -1005.
  int verifyMem();

  // The first shared element.
  T* getDataPtr() { return data; }

  // The number of elements, as created or as read from the information segment when opened.
  std::uint64_t getCount() const { return count; }

 private:
  void createSharedMem();
  void openSharedMem();

  const char* name;
  const char* infoName;
  std::string infoNameText;
  std::uint64_t count;
  T* data;
  void* info;
  zo::ipc::FileHandle infoSegment;
  zo::ipc::FileHandle dataSegment;
  zo::ipc::MappedRegion infoRegion;
  zo::ipc::MappedRegion dataRegion;
};

template <class T>
CZOIPC<T>::CZOIPC(const char* name_, std::uint64_t count_)
    : name(name_),
      infoName(nullptr),
      infoNameText(std::string(name_ ? name_ : "") + zo::ipc::kInfoSuffix),
      count(count_),
      data(nullptr),
      info(nullptr)
{
  infoName = infoNameText.c_str();
  if (count != 0) {
    createSharedMem();
  } else {
    openSharedMem();
  }
}

template <class T>
CZOIPC<T>::~CZOIPC()
{
  infoRegion.reset();
  dataRegion.reset();
  infoSegment.reset();
  dataSegment.reset();
  zo::ipc::removeSegment(name);
  zo::ipc::removeSegment(infoName);
}

template <class T>
void CZOIPC<T>::createSharedMem()
{
  try {
    zo::ipc::checkChannelName(name);
    zo::ipc::removeSegment(name);
    zo::ipc::removeSegment(infoName);
    infoSegment = zo::ipc::openSegment(infoName, true);
    dataSegment = zo::ipc::openSegment(name, true);
  } catch (const std::exception& error) {
    ZOTRACE("ZA-createSharedMem(), CZOIPC_NEWALLOC_FAILURE", error.what());
    throw zo::ipc::kCreateFailed;
  }
  const std::uint64_t limit = (UINT64_MAX >> 1) - zo::ipc::kGuardSize;
  const bool fits = count <= limit / sizeof(T);
  const std::uint64_t dataSize = fits ? count * sizeof(T) + zo::ipc::kGuardSize : 0;
  if (!fits || !zo::ipc::resizeFile(infoSegment, zo::ipc::kInfoSize) ||
      !zo::ipc::resizeFile(dataSegment, dataSize)) {
    ZOTRACE("ZA-createSharedMem(), exception", "CZOIPC_MEMALLOC_FAILURE");
    throw zo::ipc::kSizeFailed;
  }
  infoRegion = zo::ipc::MappedRegion::map(infoSegment, zo::ipc::kInfoSize);
  dataRegion = zo::ipc::MappedRegion::map(dataSegment, dataSize);
  data = static_cast<T*>(dataRegion.address());
  std::memset(reinterpret_cast<unsigned char*>(data + count), zo::ipc::kGuardValue,
              zo::ipc::kGuardSize);
  zo::ipc::initInfo(infoRegion.address(), count);
  info = infoRegion.address();
}

template <class T>
void CZOIPC<T>::openSharedMem()
{
  if (info) return;
  try {
    zo::ipc::checkChannelName(name);
    infoSegment = zo::ipc::openSegment(infoName, false);
    dataSegment = zo::ipc::openSegment(name, false);
  } catch (const std::system_error& error) {
    ZOTRACE("ZA-OpenSharedMem(), exception CZOIPC_SHM_OPEN_NOT_READY", error.what());
    throw zo::ipc::kNotThere;
  } catch (...) {
    ZOTRACE("ZA-OpenSharedMem(), exception", "CZOIPC_SHM_OPEN_NOT_READY");
    throw zo::ipc::kNotThere;
  }
  // A short information segment, or a count that the data segment cannot hold, would make every
  // later access read past the mapping: such a channel is treated as not there.
  std::uint64_t infoSize = 0;
  std::uint64_t dataSize = 0;
  try {
    infoSize = zo::ipc::fileSize(infoSegment);
    dataSize = zo::ipc::fileSize(dataSegment);
  } catch (const std::system_error& error) {
    ZOTRACE("ZA-OpenSharedMem(), exception CZOIPC_SHM_OPEN_NOT_READY", error.what());
    throw zo::ipc::kNotThere;
  }
  if (infoSize < zo::ipc::kInfoSize) {
    ZOTRACE("ZA-OpenSharedMem(), exception", "CZOIPC_SHM_OPEN_NOT_READY");
    throw zo::ipc::kNotThere;
  }
  infoRegion = zo::ipc::MappedRegion::map(infoSegment, infoSize);
  const std::uint64_t stored = zo::ipc::infoCount(infoRegion.address());
  if (stored == 0 ||
      stored > (dataSize - std::min<std::uint64_t>(dataSize, zo::ipc::kGuardSize)) / sizeof(T)) {
    ZOTRACE("ZA-OpenSharedMem(), exception", "CZOIPC_SHM_OPEN_NOT_READY");
    infoRegion.reset();
    throw zo::ipc::kNotThere;
  }
  dataRegion = zo::ipc::MappedRegion::map(dataSegment, dataSize);
  data = static_cast<T*>(dataRegion.address());
  info = infoRegion.address();
  count = stored;
}

template <class T>
int CZOIPC<T>::lock()
{
  if (!info) return zo::ipc::kNotOpen;
  return zo::ipc::lockInfo(info);
}

template <class T>
int CZOIPC<T>::unlock()
{
  if (!info) return zo::ipc::kNotOpen;
  return zo::ipc::unlockInfo(info);
}

template <class T>
int CZOIPC<T>::verifyMem()
{
  const unsigned char* guard = reinterpret_cast<const unsigned char*>(data + count);
  for (std::size_t i = 0; i < zo::ipc::kGuardSize; ++i) {
    if (guard[i] != zo::ipc::kGuardValue) return zo::ipc::kGuardDamaged;
  }
  return zo::ipc::kDone;
}
