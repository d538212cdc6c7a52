// The duplicate of a standard stream that the host's echo and diagnostics, orvane-sim's output
// and the tests keep: it never lands on a standard number that a redirection would replace.
#include <gtest/gtest.h>
#include <orvane/duplicate_descriptor.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

TEST(DuplicateDescriptor, TakesNoStandardNumberWhileOneIsFree) {
  // With standard input closed the lowest free number is 0, which a plain dup would return.
  const int savedInput = dup(0);
  close(0);
  const int copy = orvane::duplicateAboveStandard(1);
  if (savedInput >= 0) {
    dup2(savedInput, 0);
    close(savedInput);
  }
  ASSERT_GE(copy, 3);
#if !defined(_WIN32)
  EXPECT_NE(fcntl(copy, F_GETFD) & FD_CLOEXEC, 0) << "the duplicate is not close-on-exec";
#endif
  close(copy);
}

TEST(DuplicateDescriptor, OfADescriptorThatIsNotOpenIsMinusOne) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(orvane::duplicateAboveStandard(ends[0]), -1);
}

}  // namespace
