// Files, folders, mappings and the cross-process lock behind CZOIPC.
#include "zoipc.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zo::ipc {
namespace {

constexpr const char* kBaseCandidates[] = {"/tmp", "TMPDIR", "TMP", "TEMP"};
constexpr char kUserFolderPrefix[] = "/boost_interprocess_";
constexpr char kChannelFolder[] = "Quarn_IPC";

// Offsets inside the information segment.
constexpr std::size_t kCountOffset = 0;
constexpr std::size_t kLockWordOffset = 8;
constexpr std::size_t kRecursionOffset = 12;
constexpr std::size_t kOwnerProcessOffset = 16;
constexpr std::size_t kOwnerThreadOffset = 24;

static_assert(sizeof(pthread_t) <= sizeof(std::uint64_t), "the thread handle must fit 8 bytes");

[[noreturn]] void throwError(int code, const std::string& what)
{
  throw std::system_error(code, std::generic_category(), what);
}

// A segment or folder name must be exactly one path component.
bool isPlainName(const char* name)
{
  if (!name || !*name) return false;
  if (std::strchr(name, '/')) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

std::string baseFolder()
{
  struct stat status {};
  for (const char* candidate : kBaseCandidates) {
    if (::stat(candidate, &status) == 0) return candidate;
  }
  return "/tmp";
}

std::string userName()
{
  const char* user = std::getenv("USER");
  std::string found;
  if (user && *user) {
    found = user;
  } else {
    // Without USER (services and CI jobs run without it) the account of the effective user.
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
        !result->pw_name || !*result->pw_name) {
      throwError(ENOENT, "no user name for the channel folder (USER is not set)");
    }
    found = result->pw_name;
  }
  if (found.find('/') != std::string::npos) {
    throwError(EINVAL, "user name '" + found + "' cannot name the channel folder");
  }
  return found;
}

// Opens the folder `path` (relative to the open folder `parent`, or to the working folder for
// AT_FDCWD), creating it with mode 0700 first when `create` is set. Refuses, with a
// std::system_error, a symbolic link, anything that is not a folder, a folder of another user
// and a folder that grants any access to group or others.
FileHandle openPrivateFolder(int parent, const char* path, const std::string& shown, bool create)
{
  if (create && ::mkdirat(parent, path, 0700) != 0 && errno != EEXIST) {
    throwError(errno, "cannot create folder " + shown);
  }
  FileHandle folder(::openat(parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    const int code = errno;
    // O_NOFOLLOW fails with ELOOP on a link; O_DIRECTORY with ENOTDIR on anything else.
    throwError(code, (code == ELOOP || code == ENOTDIR ? "not a folder: " : "cannot open folder ") +
                         shown);
  }
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0) throwError(errno, "cannot query folder " + shown);
  if (!S_ISDIR(status.st_mode)) throwError(ENOTDIR, "not a folder: " + shown);
  if (status.st_uid != ::geteuid()) throwError(EPERM, "folder of another user: " + shown);
  if ((status.st_mode & 077) != 0) throwError(EPERM, "folder open to other users: " + shown);
  return folder;
}

// Deletes the entries of the open folder `folder` except the one named `keep` (none when null),
// never following a link: an entry that cannot be unlinked must be a real folder, which is
// emptied by the same rule and removed. Returns false when cleaning has to stop (an entry that
// is neither removable nor a folder, or a folder that cannot be emptied or removed).
bool cleanFolder(int folder, const char* keep)
{
  const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), &::closedir);
  if (!dir) {
    ::close(listing);
    return false;
  }
  ::rewinddir(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (keep && std::strcmp(name, keep) == 0) continue;
    if (::unlinkat(folder, name, 0) == 0) continue;
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode)) {
      return false;
    }
    FileHandle inner(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.get() < 0 || !cleanFolder(inner.get(), nullptr)) return false;
    inner.reset();
    if (::unlinkat(folder, name, AT_REMOVEDIR) != 0) return false;
  }
  return true;
}

// Opens the channel folder. With `prepare`, creates both folders when missing and cleans the
// per-user folder of everything but the channel folder; without, only opens what exists.
FileHandle openChannelFolder(bool prepare)
{
  const std::string userPath = userFolderPath();
  FileHandle user = openPrivateFolder(AT_FDCWD, userPath.c_str(), userPath, prepare);
  const std::string channelPath = userPath + "/" + kChannelFolder;
  FileHandle channel = openPrivateFolder(user.get(), kChannelFolder, channelPath, prepare);
  if (prepare) {
    // Failures of the cleaning are not reported: it only tidies up after other runs.
    cleanFolder(user.get(), kChannelFolder);
  }
  return channel;
}

template <class Word>
Word* field(void* info, std::size_t offset)
{
  return reinterpret_cast<Word*>(static_cast<unsigned char*>(info) + offset);
}

std::uint64_t currentThread()
{
  return static_cast<std::uint64_t>(::pthread_self());
}

// True when the calling thread of this process holds the lock.
bool callerOwns(void* info)
{
  return __atomic_load_n(field<std::uint64_t>(info, kOwnerThreadOffset), __ATOMIC_RELAXED) ==
             currentThread() &&
         __atomic_load_n(field<std::int32_t>(info, kOwnerProcessOffset), __ATOMIC_RELAXED) ==
             static_cast<std::int32_t>(::getpid());
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int FileHandle::release() noexcept
{
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileHandle::reset() noexcept
{
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

MappedRegion::MappedRegion(MappedRegion&& other) noexcept
    : address_(other.address_), size_(other.size_)
{
  other.address_ = nullptr;
  other.size_ = 0;
}

MappedRegion& MappedRegion::operator=(MappedRegion&& other) noexcept
{
  if (this != &other) {
    reset();
    address_ = other.address_;
    size_ = other.size_;
    other.address_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MappedRegion MappedRegion::map(const FileHandle& file, std::uint64_t size)
{
  if (size == 0 || size > static_cast<std::uint64_t>(SIZE_MAX)) {
    throwError(EINVAL, "cannot map a segment of " + std::to_string(size) + " bytes");
  }
  void* address = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                         MAP_SHARED, file.get(), 0);
  if (address == MAP_FAILED) throwError(errno, "cannot map a segment");
  MappedRegion region;
  region.address_ = address;
  region.size_ = size;
  return region;
}

void MappedRegion::reset() noexcept
{
  if (address_) ::munmap(address_, static_cast<std::size_t>(size_));
  address_ = nullptr;
  size_ = 0;
}

std::string userFolderPath()
{
  return baseFolder() + kUserFolderPrefix + userName();
}

void checkChannelName(const char* name)
{
  if (!isPlainName(name)) {
    throwError(EINVAL, std::string("invalid channel name '") + (name ? name : "") + "'");
  }
}

FileHandle openSegment(const char* segmentName, bool create)
{
  checkChannelName(segmentName);
  FileHandle folder = openChannelFolder(true);
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  FileHandle segment(::openat(folder.get(), segmentName, flags, 0600));
  if (segment.get() < 0) {
    throwError(errno, std::string(create ? "cannot create segment " : "cannot open segment ") +
                          segmentName);
  }
  struct stat status {};
  if (::fstat(segment.get(), &status) != 0) {
    throwError(errno, std::string("cannot query segment ") + segmentName);
  }
  if (!S_ISREG(status.st_mode)) {
    throwError(EINVAL, std::string("not a segment file: ") + segmentName);
  }
  return segment;
}

void removeSegment(const char* segmentName) noexcept
{
  if (!isPlainName(segmentName)) return;
  try {
    FileHandle folder = openChannelFolder(false);
    ::unlinkat(folder.get(), segmentName, 0);
  } catch (...) {
    // A missing or unusable folder holds nothing of ours to remove.
  }
}

std::uint64_t fileSize(const FileHandle& file)
{
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throwError(errno, "cannot query a segment's size");
  return status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

bool resizeFile(const FileHandle& file, std::uint64_t size) noexcept
{
  if (size > static_cast<std::uint64_t>(LLONG_MAX)) return false;
  int result;
  do {
    result = ::ftruncate(file.get(), static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void initInfo(void* info, std::uint64_t count) noexcept
{
  std::memset(info, 0, 16);
  __atomic_store_n(field<std::int32_t>(info, kOwnerProcessOffset), 0, __ATOMIC_RELAXED);
  __atomic_store_n(field<std::uint64_t>(info, kOwnerThreadOffset), 0, __ATOMIC_RELAXED);
  __atomic_store_n(field<std::uint64_t>(info, kCountOffset), count, __ATOMIC_RELEASE);
}

std::uint64_t infoCount(const void* info) noexcept
{
  return __atomic_load_n(field<std::uint64_t>(const_cast<void*>(info), kCountOffset),
                         __ATOMIC_ACQUIRE);
}

int lockInfo(void* info)
{
  std::uint32_t* recursion = field<std::uint32_t>(info, kRecursionOffset);
  if (callerOwns(info)) {
    const std::uint32_t held = __atomic_load_n(recursion, __ATOMIC_RELAXED);
    if (held == UINT32_MAX) {
      throwError(EOVERFLOW, "channel lock taken too often by its holder");
    }
    __atomic_store_n(recursion, held + 1, __ATOMIC_RELAXED);
    return kDone;
  }
  std::uint32_t expected = 0;
  if (!__atomic_compare_exchange_n(field<std::uint32_t>(info, kLockWordOffset), &expected, 1u,
                                   false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    return kLockBusy;
  }
  __atomic_store_n(field<std::int32_t>(info, kOwnerProcessOffset),
                   static_cast<std::int32_t>(::getpid()), __ATOMIC_RELAXED);
  __atomic_store_n(field<std::uint64_t>(info, kOwnerThreadOffset), currentThread(),
                   __ATOMIC_RELAXED);
  __atomic_store_n(recursion, 1u, __ATOMIC_RELAXED);
  return kDone;
}

int unlockInfo(void* info) noexcept
{
  if (!callerOwns(info)) return kReleaseFailed;
  std::uint32_t* recursion = field<std::uint32_t>(info, kRecursionOffset);
  const std::uint32_t left = __atomic_load_n(recursion, __ATOMIC_RELAXED) - 1;
  __atomic_store_n(recursion, left, __ATOMIC_RELAXED);
  if (left == 0) {
    __atomic_store_n(field<std::int32_t>(info, kOwnerProcessOffset), 0, __ATOMIC_RELAXED);
    __atomic_store_n(field<std::uint64_t>(info, kOwnerThreadOffset), std::uint64_t{0},
                     __ATOMIC_RELAXED);
    std::uint32_t expected = 1;
    __atomic_compare_exchange_n(field<std::uint32_t>(info, kLockWordOffset), &expected, 0u, false,
                                __ATOMIC_RELEASE, __ATOMIC_RELAXED);
  }
  return kDone;
}

}  // namespace zo::ipc
