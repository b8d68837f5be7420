// What a program learns from its output streams when it ends: the standard
// streams' own failures are covered end to end (a full disk, a closed pipe);
// here, any other stream a run writes to.
#include "program/streams.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <system_error>

namespace tovrik::testing {
namespace {

// A buffer that takes nothing: every write fails.
class Refusing : public std::streambuf {
 protected:
  int_type overflow(int_type /*unused*/) override { return traits_type::eof(); }
};

TEST(Streams, SayWhetherEveryWriteWentThrough) {
  std::ostringstream taken;
  taken << "listed\n";
  EXPECT_FALSE(program::flush_and_check(taken));
  EXPECT_EQ(taken.str(), "listed\n");

  Refusing refusing;
  std::ostream failed(&refusing);
  failed << "lost\n";
  EXPECT_EQ(program::flush_and_check(failed), std::make_error_code(std::errc::io_error));
}

}  // namespace
}  // namespace tovrik::testing
