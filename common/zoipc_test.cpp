/*
 * Tests the shared-memory channel from both sides, with the creating channel in this process and a
 * second process started from the helper program and driven through pipes with text commands. Each
 * test runs under a per-process USER value, so its per-user folder lies apart from the real one;
 * SetUp and TearDown remove that folder and a scratch folder outside it. The tests check the file
 * bytes directly against the layout described in the header. TraceCapture counts the trace lines a
 * failure writes, and constructionCode turns a thrown int into a return value.
 */
#include "zoipc.h"

#include "ipc_params.h"
#include "zotrace_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// Returns the whole file as bytes; a file that cannot be opened yields an empty vector.
Bytes readFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's contents, creating it when missing.
void writeFile(const fs::path& path, const Bytes& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Writes bytes at an offset of an existing file, as a damaged or foreign writer would.
void patchFile(const fs::path& path, off_t offset, const Bytes& bytes)
{
  // Opens without O_CREAT or O_TRUNC, so the file must exist and keeps its size unless the write
  // goes past its end.
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Little-endian encoding, lowest byte first, matching how the information segment's fields are
// read back by readLe.
Bytes le32(std::uint32_t value)
{
  return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

Bytes le64(std::uint64_t value)
{
  Bytes bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  return bytes;
}

std::uint64_t readLe(const Bytes& bytes, std::size_t offset, int width)
{
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes.at(offset + i);
  return value;
}

// Two lowercase hex digits per byte, high nibble first, the form in which the peer answers read
// commands.
std::string hex(const std::string& text)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

unsigned permissions(const fs::path& path)
{
  struct stat status {};
  // 01000000 lies outside the 07777 mask, so a missing path never equals any real mode in the
  // expectations.
  if (::lstat(path.c_str(), &status) != 0) return 01000000;
  return status.st_mode & 07777;
}

// The second process: the helper program, driven one command a line through pipes.
class Peer {
 public:
  // When either pipe fails, pid_ stays -1, so started() is false and ask fails on the unset
  // descriptors.
  Peer()
  {
    int toPeer[2];
    int fromPeer[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the peer; dup2 clears the flag on 0 and 1, so
    // only stdin and stdout reach it.
    if (::pipe2(toPeer, O_CLOEXEC) != 0 || ::pipe2(fromPeer, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // Child: stdin reads commands and stdout writes answers; exit code 127 marks a failed exec.
    if (pid_ == 0) {
      ::dup2(toPeer[0], 0);
      ::dup2(fromPeer[1], 1);
      ::execl(ZO_IPC_PEER_PATH, ZO_IPC_PEER_PATH, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    // Parent keeps only the write end toward the peer and the read end from it.
    in_ = toPeer[1];
    out_ = fromPeer[0];
  }

  // A test that fails before calling finish still ends the peer and reaps it here.
  ~Peer()
  {
    if (pid_ > 0) finish();
  }

  // Sends one command and returns the answer line, or "no answer" when the peer is gone.
  std::string ask(const std::string& command)
  {
    const std::string line = command + "\n";
    // With SIGPIPE ignored in SetUp, writing to a dead peer returns an error here instead of
    // killing the test process.
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return "no answer";
    }
    std::string answer;
    for (;;) {
      pollfd ready{out_, POLLIN, 0};
      // A generous bound only so that a broken peer fails the test instead of hanging it.
      if (::poll(&ready, 1, 60000) <= 0) return "no answer";
      // Reads one byte at a time, so nothing after the newline is consumed and the next answer
      // starts clean.
      char c;
      if (::read(out_, &c, 1) != 1) return "no answer";
      if (c == '\n') return answer;
      answer += c;
    }
  }

  // Asks the peer to quit and returns its exit status (-1 when it did not exit normally).
  int finish()
  {
    // Safe to call twice: the second call finds pid_ at -1.
    if (pid_ <= 0) return -1;
    const std::string quit = "quit\n";
    (void)!::write(in_, quit.data(), quit.size());
    ::close(in_);
    ::close(out_);
    // The peer is expected to exit with 0 after "quit"; closing both ends also ends a peer that
    // ignores it, since its stdin then reaches end of file.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// Lines that this process's test added to the trace file. Turns tracing on while it lives and
// removes the file afterwards when it was not there before.
class TraceCapture {
 public:
  // Remembers the trace file's size so that linesWith sees only lines appended while this object
  // lives.
  TraceCapture()
  {
    std::error_code error;
    existed_ = fs::exists(zo::trace::kTraceFilePath, error);
    start_ = existed_ ? readFile(zo::trace::kTraceFilePath).size() : 0;
    ::setenv(zo::trace::kTraceSwitch, "", 1);
  }
  // Turns tracing back off and removes the file only when it was this capture that caused it to
  // exist.
  ~TraceCapture()
  {
    ::unsetenv(zo::trace::kTraceSwitch);
    if (!existed_) ::unlink(zo::trace::kTraceFilePath);
  }

  // New lines containing `marker`.
  std::vector<std::string> linesWith(const std::string& marker) const
  {
    const Bytes all = readFile(zo::trace::kTraceFilePath);
    std::vector<std::string> lines;
    std::string line;
    // A trailing line without its newline is not counted; the start offset is clamped in case the
    // file shrank.
    for (std::size_t i = std::min(start_, all.size()); i < all.size(); ++i) {
      if (all[i] != '\n') {
        line += static_cast<char>(all[i]);
        continue;
      }
      if (line.find(marker) != std::string::npos) lines.push_back(line);
      line.clear();
    }
    return lines;
  }

 private:
  bool existed_ = false;
  std::size_t start_ = 0;
};

// Builds and at once destroys a channel, so a successful construction also removes its files.
// Returns the int a failing constructor throws, or 0; other exception types pass through to the
// test.
template <class T, class... Args>
int constructionCode(Args... args)
{
  try {
    CZOIPC<T> channel(args...);
  } catch (int code) {
    return code;
  }
  return 0;
}

class ChannelTest : public ::testing::Test {
 protected:
  // Each test starts with tracing off, no folders of its own, and a known file-creation mask.
  void SetUp() override
  {
    ::signal(SIGPIPE, SIG_IGN);
    const char* previous = std::getenv("USER");
    hadUser_ = previous != nullptr;
    if (hadUser_) savedUser_ = previous;
    // Our own user name keeps the channel folders of whoever runs the tests out of reach.
    ::setenv("USER", ("zotest_ipc_" + std::to_string(::getpid())).c_str(), 1);
    ::unsetenv(zo::trace::kTraceSwitch);
    // Computed after USER is replaced, so the path names the test's own folder.
    userFolder_ = zo::ipc::userFolderPath();
    channelFolder_ = userFolder_ / "Quarn_IPC";
    outside_ = fs::temp_directory_path() / ("zotest_outside_" + std::to_string(::getpid()));
    removeAll();
    // The old mask is restored in TearDown; 022 keeps the default file modes from granting group
    // or other write access.
    savedMask_ = ::umask(022);
  }

  void TearDown() override
  {
    removeAll();
    ::umask(savedMask_);
    if (hadUser_) {
      ::setenv("USER", savedUser_.c_str(), 1);
    } else {
      ::unsetenv("USER");
    }
  }

  // Errors are ignored: either folder may not exist.
  void removeAll()
  {
    std::error_code error;
    // Undo what a test may have made of the folders (a non-writable mode, another owner).
    ::chmod(userFolder_.c_str(), 0700);
    fs::remove_all(userFolder_, error);
    fs::remove_all(outside_, error);
  }

  // Names directly inside the per-user folder, not recursing; an unreadable or missing folder
  // gives an empty set.
  std::set<std::string> userFolderEntries() const
  {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(userFolder_, error)) {
      names.insert(entry.path().filename());
    }
    return names;
  }

  fs::path userFolder_;
  fs::path channelFolder_;
  fs::path outside_;
  bool hadUser_ = false;
  std::string savedUser_;
  mode_t savedMask_ = 022;
};

// ---- layout -----------------------------------------------------------------------------

TEST_F(ChannelTest, CreatedSegmentsHaveTheSharedLayoutAndPrivateModes)
{
  ::umask(0);  // the modes must not depend on the creator's file-creation mask
  // Expected data sizes are count * sizeof(T) + 16 guard bytes: 1 byte gives 17, 10 give 26, 5000
  // give 5016, and one record gives 336.
  struct Case {
    bool record;
    std::uint64_t count;
    std::uint64_t dataSize;
  };
  const Case cases[] = {{false, 1, 17}, {false, 10, 26}, {false, 5000, 5016}, {true, 1, 336}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + (c.record ? " record" : " bytes"));
    // The record case uses the parameter channel and the byte cases use the mask channel, so both
    // element types go through the same checks.
    const char* name = c.record ? kIpcParamChannel : kIpcMaskChannel;
    {
      std::unique_ptr<CZOIPC<IPCParams2>> record;
      std::unique_ptr<CZOIPC<unsigned char>> bytes;
      if (c.record) {
        record = std::make_unique<CZOIPC<IPCParams2>>(name, c.count);
        EXPECT_EQ(record->getCount(), c.count);
      } else {
        bytes = std::make_unique<CZOIPC<unsigned char>>(name, c.count);
        EXPECT_EQ(bytes->getCount(), c.count);
      }
      const Bytes data = readFile(channelFolder_ / name);
      ASSERT_EQ(data.size(), c.dataSize);
      // All element bytes start as zero, and the last 16 bytes are the guard of value 8.
      EXPECT_EQ(Bytes(data.begin(), data.end() - 16), Bytes(c.dataSize - 16, 0));
      EXPECT_EQ(Bytes(data.end() - 16, data.end()), Bytes(16, 8));
      const Bytes info = readFile(channelFolder_ / (std::string(name) + "Info"));
      ASSERT_EQ(info.size(), 32u);
      EXPECT_EQ(readLe(info, 0, 8), c.count);
      // Everything after the count (lock word, recursion count, pid, padding, thread) is zero,
      // meaning the lock is free.
      EXPECT_EQ(Bytes(info.begin() + 8, info.end()), Bytes(24, 0));
      EXPECT_EQ(permissions(channelFolder_ / name), 0600u);
      EXPECT_EQ(permissions(channelFolder_ / (std::string(name) + "Info")), 0600u);
      EXPECT_EQ(permissions(userFolder_), 0700u);
      EXPECT_EQ(permissions(channelFolder_), 0700u);
    }
    // Leaving the scope destroys the only holder, which removes both names.
    EXPECT_FALSE(fs::exists(channelFolder_ / name));
    EXPECT_FALSE(fs::exists(channelFolder_ / (std::string(name) + "Info")));
  }
}

// ---- two processes ------------------------------------------------------------------------

TEST_F(ChannelTest, OtherProcessOpensTheChannelAndSharesItsBytes)
{
  // The creator fills the data before the peer starts, so the peer sees what was written earlier
  // rather than anything it produced itself.
  auto mask = std::make_unique<CZOIPC<unsigned char>>(kIpcMaskChannel, 10);
  auto record = std::make_unique<CZOIPC<IPCParams2>>(kIpcParamChannel, 1);
  std::memcpy(mask->getDataPtr(), "hello", 5);
  record->getDataPtr()->width = 640;
  record->getDataPtr()->status = kIpcStatusPending;

  Peer peer;
  ASSERT_TRUE(peer.started());
  // The peer opens with count 0 and answers with the count it read from the information segment.
  EXPECT_EQ(peer.ask(std::string("open bytes ") + kIpcMaskChannel), "ok 10");
  EXPECT_EQ(peer.ask(std::string("open record ") + kIpcParamChannel), "ok 1");
  EXPECT_EQ(peer.ask(std::string("read ") + kIpcMaskChannel + " 0 5"), hex("hello"));
  // 640 written as width comes back as the little-endian bytes 80 02 00 00, so both processes use
  // the same record layout.
  EXPECT_EQ(peer.ask(std::string("read ") + kIpcParamChannel + " 260 4"), "80020000");
  EXPECT_EQ(peer.ask(std::string("read ") + kIpcParamChannel + " 1 1"), "ff");

  // Writes by the peer show up in this process's mapping with no copying, since both map the same
  // file.
  EXPECT_EQ(peer.ask(std::string("write ") + kIpcMaskChannel + " 5 0102"), "ok");
  EXPECT_EQ(peer.ask(std::string("write ") + kIpcParamChannel + " 1 00"), "ok");
  EXPECT_EQ(mask->getDataPtr()[5], 1);
  EXPECT_EQ(mask->getDataPtr()[6], 2);
  EXPECT_EQ(ipcReadStatus(*record->getDataPtr()), kIpcStatusDone);

  // The first holder to finish removes the names; the other holder's mapping stays usable.
  EXPECT_EQ(peer.ask(std::string("close ") + kIpcMaskChannel), "ok");
  EXPECT_EQ(peer.ask(std::string("close ") + kIpcParamChannel), "ok");
  // The peer's close removed the names even though this process still holds the channel.
  EXPECT_FALSE(fs::exists(channelFolder_ / kIpcMaskChannel));
  EXPECT_FALSE(fs::exists(channelFolder_ / (std::string(kIpcMaskChannel) + "Info")));
  mask->getDataPtr()[9] = 7;
  EXPECT_EQ(mask->getDataPtr()[9], 7);
  EXPECT_EQ(mask->verifyMem(), zo::ipc::kDone);
  EXPECT_EQ(mask->lock(), zo::ipc::kDone);
  EXPECT_EQ(mask->unlock(), zo::ipc::kDone);
  mask.reset();
  record.reset();
  EXPECT_EQ(peer.finish(), 0);
  // This process's destructors and the peer's exit leave no segment files behind.
  EXPECT_TRUE(fs::is_empty(channelFolder_));
}

TEST_F(ChannelTest, LockIsRecursiveForItsHolderAndBusyForTheOtherProcess)
{
  CZOIPC<unsigned char> channel(kIpcArgbChannel, 4);
  const fs::path infoFile = channelFolder_ / (std::string(kIpcArgbChannel) + "Info");
  Peer peer;
  ASSERT_TRUE(peer.started());
  ASSERT_EQ(peer.ask(std::string("open bytes ") + kIpcArgbChannel), "ok 4");
  const std::string lockCmd = std::string("lock ") + kIpcArgbChannel;
  const std::string unlockCmd = std::string("unlock ") + kIpcArgbChannel;
  // The peer's process id, to be matched against the holder field once the peer takes the lock.
  const auto peerPid = static_cast<std::uint64_t>(std::stoll(peer.ask("pid")));

  EXPECT_EQ(channel.lock(), 0);
  EXPECT_EQ(channel.lock(), 0);
  Bytes info = readFile(infoFile);
  // Offsets 8, 12, 16 and 24 are the lock word, recursion count, holder pid and holder thread of
  // the information segment.
  EXPECT_EQ(readLe(info, 8, 4), 1u);   // lock word
  EXPECT_EQ(readLe(info, 12, 4), 2u);  // recursion count
  EXPECT_EQ(readLe(info, 16, 4), static_cast<std::uint64_t>(::getpid()));
  EXPECT_NE(readLe(info, 24, 8), 0u);  // owner thread

  // Another process gets 1 (busy) while the lock is held at any depth.
  EXPECT_EQ(peer.ask(lockCmd), "1");
  EXPECT_EQ(channel.unlock(), 0);
  EXPECT_EQ(peer.ask(lockCmd), "1");  // still held once
  EXPECT_EQ(channel.unlock(), 0);
  info = readFile(infoFile);
  // After the last release, the holder fields are cleared back to zero as well as the lock word.
  EXPECT_EQ(Bytes(info.begin() + 8, info.end()), Bytes(24, 0));  // free again

  EXPECT_EQ(peer.ask(lockCmd), "0");
  EXPECT_EQ(readLe(readFile(infoFile), 16, 4), peerPid);
  // The roles swap: now this process sees the lock as busy.
  EXPECT_EQ(channel.lock(), 1);
  // A release by a process that does not hold the lock fails and changes nothing.
  EXPECT_EQ(channel.unlock(), zo::ipc::kReleaseFailed);
  EXPECT_EQ(channel.lock(), 1);
  EXPECT_EQ(peer.ask(unlockCmd), "0");
  // A second release by the peer fails because its single level was already released.
  EXPECT_EQ(peer.ask(unlockCmd), std::to_string(zo::ipc::kReleaseFailed));
  EXPECT_EQ(channel.lock(), 0);
  EXPECT_EQ(channel.unlock(), 0);
  // Unlocking an already free lock also reports kReleaseFailed.
  EXPECT_EQ(channel.unlock(), zo::ipc::kReleaseFailed);
  EXPECT_EQ(peer.finish(), 0);
}

TEST_F(ChannelTest, LockAtTheRecursionLimitFailsAndKeepsTheCount)
{
  CZOIPC<unsigned char> channel(kIpcMaskChannel, 4);
  const fs::path infoFile = channelFolder_ / (std::string(kIpcMaskChannel) + "Info");
  ASSERT_EQ(channel.lock(), 0);
  // Forces the recursion count to its maximum; one more recursive lock must throw rather than wrap
  // the count to 0.
  patchFile(infoFile, 12, le32(UINT32_MAX));
  EXPECT_THROW(channel.lock(), std::system_error);
  EXPECT_EQ(readLe(readFile(infoFile), 12, 4), UINT32_MAX);
  // Lowering the count back to 1 lets a single unlock free the lock, which the peer then confirms
  // by taking it.
  patchFile(infoFile, 12, le32(1));
  EXPECT_EQ(channel.unlock(), 0);
  Peer peer;
  ASSERT_EQ(peer.ask(std::string("open bytes ") + kIpcMaskChannel), "ok 4");
  EXPECT_EQ(peer.ask(std::string("lock ") + kIpcMaskChannel), "0");
  EXPECT_EQ(peer.finish(), 0);
}

TEST_F(ChannelTest, AnyDamagedGuardByteIsReportedToBothProcesses)
{
  // Seven elements put the guard at an odd offset, right after the last byte of data.
  CZOIPC<unsigned char> channel(kIpcArgbChannel, 7);
  Peer peer;
  ASSERT_EQ(peer.ask(std::string("open bytes ") + kIpcArgbChannel), "ok 7");
  const std::string verify = std::string("verify ") + kIpcArgbChannel;
  EXPECT_EQ(channel.verifyMem(), 0);
  EXPECT_EQ(peer.ask(verify), "0");
  // The elements themselves are not guarded.
  std::memset(channel.getDataPtr(), 0xEE, 7);
  EXPECT_EQ(channel.verifyMem(), 0);
  unsigned char* guard = channel.getDataPtr() + 7;
  // Damages each guard byte in turn with a value other than 8; both processes must see the damage,
  // then the byte is restored before the next step.
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    guard[i] = 9;
    EXPECT_EQ(channel.verifyMem(), zo::ipc::kGuardDamaged);
    EXPECT_EQ(peer.ask(verify), std::to_string(zo::ipc::kGuardDamaged));
    guard[i] = 8;
  }
  EXPECT_EQ(peer.ask(verify), "0");
  EXPECT_EQ(peer.finish(), 0);
}

// ---- creation and opening failures --------------------------------------------------------

TEST_F(ChannelTest, OpeningAChannelThatWasNeverCreatedThrowsWithOneTraceLine)
{
  // A name unique to this process, so no earlier run can have left segments with it.
  const std::string name = "__zotest_never_" + std::to_string(::getpid());
  TraceCapture trace;
  EXPECT_EQ(constructionCode<unsigned char>(name.c_str(), 0), zo::ipc::kNotThere);
  const auto lines = trace.linesWith(name);
  ASSERT_EQ(lines.size(), 1u);
  // The trace line is the message text, then " - ", then the system error text; rfind at position
  // 0 checks the prefix.
  EXPECT_EQ(lines[0].rfind("ZA-OpenSharedMem(), exception CZOIPC_SHM_OPEN_NOT_READY - ", 0), 0u)
      << lines[0];
}

TEST_F(ChannelTest, CreationReplacesStaleFilesOfACrashedRun)
{
  {
    // Destroying this holder removes the files but not the folders, which the stale files below
    // then reuse.
    CZOIPC<unsigned char> earlier(kIpcMaskChannel, 1);
  }  // leaves the folders behind
  // A crashed run left a held lock and segments of other sizes.
  writeFile(channelFolder_ / kIpcMaskChannel, Bytes(3, 0x55));
  // Stale information bytes: count 99, lock word 1 (held), recursion 5, pid 12345, padding 0 and
  // thread 777, in the header's layout.
  Bytes staleInfo = le64(99);
  for (const Bytes& part : {le32(1), le32(5), le32(12345), le32(0), le64(777)}) {
    staleInfo.insert(staleInfo.end(), part.begin(), part.end());
  }
  writeFile(channelFolder_ / (std::string(kIpcMaskChannel) + "Info"), staleInfo);

  CZOIPC<unsigned char> channel(kIpcMaskChannel, 4);
  // Four zero elements then 16 guard bytes: nothing from the 3-byte stale file survives.
  EXPECT_EQ(readFile(channelFolder_ / kIpcMaskChannel),
            Bytes({0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}));
  // Taking the lock at once shows that the stale held lock was not carried over.
  EXPECT_EQ(channel.lock(), 0);
  EXPECT_EQ(channel.unlock(), 0);
}

TEST_F(ChannelTest, DamagedInformationSegmentIsRefusedAsNotThere)
{
  // Each case damages a freshly created channel and expects a second open in the same process to
  // refuse it.
  struct Case {
    const char* what;
    std::uint64_t infoSize;     // the information file is cut to this size
    std::uint64_t storedCount;  // then this count is written at offset 0 (when it fits)
    std::uint64_t dataSize;     // and the data file is cut to this size
  };
  // The creator makes 10 elements: a 32-byte information file and a 26-byte data file.
  const Case cases[] = {
      {"short information segment", 16, 10, 26},
      {"empty information segment", 0, 10, 26},
      {"count beyond the data", 32, 11, 26},
      {"count with no room for the guard", 32, 10, 25},
      {"count of zero", 32, 0, 26},
      {"count that overflows the size", 32, UINT64_MAX, 26},
  };
  // The creator is destroyed at the end of each pass, so each case starts from new files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CZOIPC<unsigned char> creator(kIpcMaskChannel, 10);
    const fs::path info = channelFolder_ / (std::string(kIpcMaskChannel) + "Info");
    // The count goes in before the cut, so the 16-byte case still holds a valid count and fails
    // only on size; a file shorter than 8 bytes gets no count.
    if (c.infoSize >= 8) patchFile(info, 0, le64(c.storedCount));
    fs::resize_file(info, c.infoSize);
    fs::resize_file(channelFolder_ / kIpcMaskChannel, c.dataSize);
    TraceCapture trace;
    // Checks against data 26: 11 > (26 - 16) / 1 = 10; with 25 bytes, 10 > 9; zero and UINT64_MAX
    // fail outright; info sizes 16 and 0 fall short of 32.
    EXPECT_EQ(constructionCode<unsigned char>(kIpcMaskChannel, 0), zo::ipc::kNotThere);
    EXPECT_EQ(trace.linesWith("ZA-OpenSharedMem(), exception - CZOIPC_SHM_OPEN_NOT_READY").size(),
              1u);
  }
  // A record channel counts in records: one record needs 336 bytes.
  CZOIPC<IPCParams2> creator(kIpcParamChannel, 1);
  // Two records need 2 * 320 + 16 bytes, but the 336-byte file holds only (336 - 16) / 320 = 1.
  patchFile(channelFolder_ / (std::string(kIpcParamChannel) + "Info"), 0, le64(2));
  EXPECT_EQ(constructionCode<IPCParams2>(kIpcParamChannel, 0), zo::ipc::kNotThere);
}

// The count check runs before any size is computed, so neither product can overflow.
TEST_F(ChannelTest, SizeThatCannotBeRepresentedIsASizingFailure)
{
  TraceCapture trace;
  // UINT64_MAX / 2 records is more than the limit ((UINT64_MAX >> 1) - 16) / sizeof(T); UINT64_MAX
  // bytes is more than the limit itself.
  EXPECT_EQ(constructionCode<IPCParams2>(kIpcParamChannel, UINT64_MAX / 2), zo::ipc::kSizeFailed);
  EXPECT_EQ(constructionCode<unsigned char>(kIpcMaskChannel, UINT64_MAX), zo::ipc::kSizeFailed);
  EXPECT_EQ(trace.linesWith("ZA-createSharedMem(), exception - CZOIPC_MEMALLOC_FAILURE").size(),
            2u);
}

TEST_F(ChannelTest, NamesThatAreNotOneFileNameAreRefused)
{
  // Null gives an empty name after checkChannelName; "a/b" and "../../escape" would reach outside
  // the channel folder.
  const char* names[] = {nullptr, "", "..", "a/b", "../../escape"};
  for (const char* name : names) {
    SCOPED_TRACE(name ? name : "(null)");
    TraceCapture trace;
    EXPECT_EQ(constructionCode<unsigned char>(name, 5), zo::ipc::kCreateFailed);
    EXPECT_EQ(constructionCode<unsigned char>(name, 0), zo::ipc::kNotThere);
    // Only the create failure's line is counted; the open failure writes a different message.
    EXPECT_EQ(trace.linesWith("ZA-createSharedMem(), CZOIPC_NEWALLOC_FAILURE - ").size(), 1u);
  }
  // Had "../../escape" been used, its information segment would have landed two levels above the
  // channel folder, beside the per-user folder.
  EXPECT_FALSE(fs::exists(userFolder_.parent_path() / "escapeInfo"));
}

// ---- folders ------------------------------------------------------------------------------

TEST_F(ChannelTest, UnsafeFoldersAreRefusedAndLeftAlone)
{
  // Each case plants one unsafe arrangement; creating and opening must both fail and must leave
  // the outside folder's entries unchanged.
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& user, const fs::path& outside);
    bool needsRoot;
  };
  const Case cases[] = {
      {"per-user folder is a file",
       [](const fs::path& user, const fs::path&) { writeFile(user, Bytes(1, 0)); }, false},
      {"per-user folder open to others",
       [](const fs::path& user, const fs::path&) {
         fs::create_directory(user);
         ::chmod(user.c_str(), 0755);
       },
       false},
      {"per-user folder is a link to a private folder",
       [](const fs::path& user, const fs::path& outside) {
         fs::create_directory(outside);
         ::chmod(outside.c_str(), 0700);
         fs::create_directory_symlink(outside, user);
       },
       false},
      {"channel folder is a link",
       [](const fs::path& user, const fs::path& outside) {
         fs::create_directory(user);
         ::chmod(user.c_str(), 0700);
         fs::create_directory(outside);
         ::chmod(outside.c_str(), 0700);
         fs::create_directory_symlink(outside, user / "Quarn_IPC");
       },
       false},
      {"channel folder open to the group",
       [](const fs::path& user, const fs::path&) {
         fs::create_directories(user / "Quarn_IPC");
         ::chmod(user.c_str(), 0700);
         ::chmod((user / "Quarn_IPC").c_str(), 0770);
       },
       false},
      {"per-user folder of another user",
       [](const fs::path& user, const fs::path&) {
         fs::create_directory(user);
         ::chmod(user.c_str(), 0700);
         // The ids here are simply ones that differ from the test user; chown to them needs root,
         // which the case flag records.
         ASSERT_EQ(::chown(user.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without root this case is skipped rather than failed.
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a folder away
    // Called again here because the previous case left its arrangement behind.
    removeAll();
    c.prepare(userFolder_, outside_);
    std::set<std::string> outsideBefore;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(outside_, error)) {
      outsideBefore.insert(entry.path().filename());
    }
    TraceCapture trace;
    // Create fails with kCreateFailed, then open fails with kNotThere, each after exactly one
    // trace line.
    EXPECT_EQ(constructionCode<unsigned char>(kIpcMaskChannel, 8), zo::ipc::kCreateFailed);
    EXPECT_EQ(constructionCode<unsigned char>(kIpcMaskChannel, 0), zo::ipc::kNotThere);
    EXPECT_EQ(trace.linesWith("ZA-createSharedMem(), CZOIPC_NEWALLOC_FAILURE - ").size(), 1u);
    EXPECT_EQ(trace.linesWith("ZA-OpenSharedMem(), exception CZOIPC_SHM_OPEN_NOT_READY - ").size(),
              1u);
    std::set<std::string> outsideAfter;
    for (const auto& entry : fs::directory_iterator(outside_, error)) {
      outsideAfter.insert(entry.path().filename());
    }
    // Shows that neither failed attempt followed a link into the outside folder or cleaned it.
    EXPECT_EQ(outsideAfter, outsideBefore);
  }
}

TEST_F(ChannelTest, CleaningKeepsTheLiveFolderAndNeverFollowsLinks)
{
  // This live channel's folder must survive the cleaning that the peer's open and the second
  // creation do.
  CZOIPC<unsigned char> live(kIpcMaskChannel, 8);
  live.getDataPtr()[0] = 42;

  // Files outside that planted links point at.
  fs::create_directories(outside_ / "folder");
  writeFile(outside_ / "victim.txt", Bytes(3, 1));
  writeFile(outside_ / "folder" / "victim.txt", Bytes(3, 2));
  // Strays of other runs and schemes, and links planted among them.
  writeFile(userFolder_ / "stray.txt", Bytes(5, 0));
  fs::create_directories(userFolder_ / "strayFolder" / "inner");
  writeFile(userFolder_ / "strayFolder" / "inner" / "segment", Bytes(5, 0));
  fs::create_directory_symlink(outside_ / "folder", userFolder_ / "strayFolder" / "linkToFolder");
  fs::create_directory_symlink(outside_ / "folder", userFolder_ / "linkToFolder");
  fs::create_symlink(outside_ / "victim.txt", userFolder_ / "linkToFile");
  // Quarn_IPC, stray.txt, strayFolder and the two links: five entries.
  ASSERT_EQ(userFolderEntries().size(), 5u);

  Peer peer;
  ASSERT_EQ(peer.ask(std::string("open bytes ") + kIpcMaskChannel), "ok 8");
  // Opening by the peer cleaned everything but Quarn_IPC; the links were removed, not followed, so
  // the files they point at are intact.
  EXPECT_EQ(userFolderEntries(), std::set<std::string>{"Quarn_IPC"});
  EXPECT_EQ(readFile(outside_ / "victim.txt"), Bytes(3, 1));
  EXPECT_EQ(readFile(outside_ / "folder" / "victim.txt"), Bytes(3, 2));
  EXPECT_TRUE(fs::exists(channelFolder_ / kIpcMaskChannel));
  EXPECT_TRUE(fs::exists(channelFolder_ / (std::string(kIpcMaskChannel) + "Info")));
  // 42 was written by the creator before cleaning, so the live data was kept.
  EXPECT_EQ(peer.ask(std::string("read ") + kIpcMaskChannel + " 0 1"), "2a");

  // Creating cleans as well.
  writeFile(userFolder_ / "stray2.txt", Bytes(1, 0));
  // A second channel created in this process cleans the stray file just as opening did.
  CZOIPC<unsigned char> another(kIpcArgbChannel, 1);
  EXPECT_EQ(userFolderEntries(), std::set<std::string>{"Quarn_IPC"});
  EXPECT_EQ(peer.finish(), 0);
}

TEST_F(ChannelTest, UserFolderFallsBackToTheAccountNameWithoutUser)
{
  // The account name of the effective user is the fallback the folder path must end with.
  passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  const std::string expected = std::string("/boost_interprocess_") + account->pw_name;
  // Both an unset and an empty USER must fall back to the account name.
  for (const char* user : {static_cast<const char*>(nullptr), ""}) {
    if (user) {
      ::setenv("USER", user, 1);
    } else {
      ::unsetenv("USER");
    }
    const std::string path = zo::ipc::userFolderPath();
    ASSERT_GE(path.size(), expected.size());
    EXPECT_EQ(path.substr(path.size() - expected.size()), expected);
  }
  ::setenv("USER", "someone/else", 1);
  // A '/' in USER would split the path into two folders, so it is refused.
  EXPECT_THROW(zo::ipc::userFolderPath(), std::system_error);
}

}  // namespace
