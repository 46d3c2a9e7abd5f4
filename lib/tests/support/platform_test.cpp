/*
 * Exercises the platform helpers against the real system: reading a temporary file and telling
 * directories apart, counting CPUs from the affinity mask, blocking signals around a callable,
 * naming the calling thread, and huge-page advice that must not change memory contents.
 */
#include "support/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace vorel::support {
namespace {

TEST(Platform, ReadsTextFilesAndTellsDirectories) {
  const std::string directory = testing::TempDir();
  const std::string path = directory + "/vorel_platform_test.txt";
  std::string text(10000, 'x');  // more than one read of the buffer
  text += "\n0 1 2\n";
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);

  EXPECT_EQ(read_text_file(path), text);
  // A missing file gives nullopt rather than an empty string, so callers can tell absent from
  // empty.
  EXPECT_EQ(read_text_file(path + ".missing"), std::nullopt);
  EXPECT_TRUE(is_directory(directory));
  EXPECT_FALSE(is_directory(path));
  EXPECT_FALSE(is_directory(path + ".missing"));
  std::remove(path.c_str());
}

TEST(Platform, CountsTheCpusOfTheAffinityMask) {
  const std::optional<std::size_t> cpus = affinity_cpu_count();
#if defined(__linux__)
  ASSERT_TRUE(cpus.has_value());
  EXPECT_GE(*cpus, 1u);
  // The affinity mask is a subset of the machine's CPUs, so its count stays within
  // hardware_concurrency.
  EXPECT_LE(*cpus, std::thread::hardware_concurrency());
#else
  EXPECT_FALSE(cpus.has_value());
#endif
}

#if defined(__unix__)
// Passing a null new set reads the calling thread's mask without changing it.
bool interrupt_blocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGINT) == 1;
}

TEST(Platform, BlocksSignalsInsideTheBodyAndRestoresTheMaskAfter) {
  ASSERT_FALSE(interrupt_blocked());
  bool inside = false, in_thread = false;
  with_signals_blocked([&] {
    inside = interrupt_blocked();
    std::thread([&] { in_thread = interrupt_blocked(); }).join();  // inherited
  });
  EXPECT_TRUE(inside);
  EXPECT_TRUE(in_thread);
  EXPECT_FALSE(interrupt_blocked());
  // The mask must also be restored when the body throws, and the exception must pass through
  // unchanged.
  EXPECT_THROW(with_signals_blocked([] { throw std::runtime_error("out"); }), std::runtime_error);
  EXPECT_FALSE(interrupt_blocked());
}

TEST(Platform, NamesTheCallingThread) {
  std::string name;
  std::thread worker([&] {
    // The name is set through pthreads directly, so thread_name is checked against the system's
    // own value.
    pthread_setname_np(pthread_self(), "vorel-test");
    name = thread_name();
  });
  worker.join();
  EXPECT_EQ(name, "vorel-test");
}
#endif

TEST(Platform, HugePageAdviceLeavesEveryBufferAsItWas) {
  // Advice only: small buffers, an unaligned start and a large buffer keep their contents.
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{4096}, std::size_t{5} << 20}) {
    std::vector<unsigned char> buffer(bytes + 1);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i);
    // Starting one byte into the buffer makes the range unaligned; with 0 bytes the call must
    // change nothing.
    advise_huge_pages(buffer.data() + 1, bytes);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], static_cast<unsigned char>(i)) << bytes << " bytes, byte " << i;
    }
  }
}

}  // namespace
}  // namespace vorel::support
