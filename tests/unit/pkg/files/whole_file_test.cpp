// Reading a file whole: contents past one read's chunk, the size bound at its edge, and the
// error texts that the configuration and the key-file check pass on to their logs.
#include "pkg/files/whole_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace {

TEST(WholeFile, ReadsContentsLongerThanOneReadAndEmptyFiles) {
  internal_test::TempFolder tmp;
  // The 7 bytes past 100 KiB make the length no multiple of a round chunk size, so the last chunk
  // is a short one.
  std::string large(100 * 1024 + 7, '\0');
  // The pattern repeats every 251 bytes, a prime, so a chunk that is lost, doubled or misplaced
  // shifts it and shows in the comparison. It also contains zero bytes, which must not end the
  // contents.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  auto read = files::readWholeFile(tmp.write("large.bin", large));
  ASSERT_TRUE(read.err.ok()) << read.err.message();
  EXPECT_EQ(read.value, large);

  read = files::readWholeFile(tmp.write("empty", ""));
  ASSERT_TRUE(read.err.ok()) << read.err.message();
  EXPECT_EQ(read.value, "");
}

// The bound itself is allowed: 20480 bytes pass with a bound of 20480 and fail with 20479, as an
// error and not as shortened contents.
TEST(WholeFile, RefusesOnlyWhatIsLongerThanTheBound) {
  internal_test::TempFolder tmp;
  const std::string path = tmp.write("config.yaml", std::string(20 * 1024, 'x'));
  auto atBound = files::readWholeFile(path, 20 * 1024);
  ASSERT_TRUE(atBound.err.ok()) << atBound.err.message();
  EXPECT_EQ(atBound.value.size(), 20u * 1024);

  auto past = files::readWholeFile(path, 20 * 1024 - 1);
  EXPECT_EQ(past.err.message(), "read " + path + ": file too large");
}

TEST(WholeFile, ErrorsNameTheStepThePathAndTheSystemsReason) {
  internal_test::TempFolder tmp;
  const std::string missing = tmp.at("missing.pem");
  EXPECT_EQ(files::readWholeFile(missing).err.message(), "open " + missing + ": No such file or directory");
  // A folder can be opened for reading; it is the read that fails, so the message names that step.
  EXPECT_EQ(files::readWholeFile(tmp.path()).err.message(), "read " + tmp.path() + ": Is a directory");
}

TEST(WholeFile, ANamedPipeWithoutAWriterReadsAsEmptyInsteadOfHanging) {
  internal_test::TempFolder tmp;
  const std::string fifo = tmp.at("pipe");
  // Opening a pipe for reading normally blocks until a writer appears. Here no writer ever comes,
  // so a blocking open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = files::readWholeFile(fifo);
  ASSERT_TRUE(read.err.ok()) << read.err.message();
  EXPECT_EQ(read.value, "");
}

}  // namespace
