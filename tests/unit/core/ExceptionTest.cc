/*
 * Follows chains of exceptions, first as printed text and then through copies made by way of the
 * base class.
 */
#include "core/Exception.h"

#include <gmock/gmock.h>

namespace korvo {
namespace {

TEST(Exception, TracesItsCausesWithThePlacesTheyWereMadeAt)
{
  // The three exceptions must stay on the three lines right after this one, since place(1) to
  // place(3) count from here. The middle one names no code of its own and shows the 17 of its
  // cause.
  const int line = __LINE__;
  const DlRetryEx inner(2, "inner", error_code::FILE_IO_ERROR);
  const DlAbortEx middle("middle", inner);
  const DownloadFailureException outer("outer", error_code::TIME_OUT, middle);

  const auto place = [&](int offset) {
    return "[ExceptionTest.cc:" + std::to_string(line + offset) + "] ";
  };
  EXPECT_EQ(outer.stackTrace(), "Exception: " + place(3) + "errorCode=2 outer\n  -> " + place(2) +
                                    "errorCode=17 middle\n  -> " + place(1) +
                                    "errNum=2 errorCode=17 inner\n");
}

TEST(Exception, ACopyKeepsItsClassAndSharesItsCause)
{
  const DlRetryEx original("outer", FatalException("inner"));
  // Copying through the base must not slice, and the cause is the same object, not a second copy.
  const auto copy = static_cast<const Exception&>(original).copy();

  EXPECT_NE(dynamic_cast<const DlRetryEx*>(copy.get()), nullptr);
  EXPECT_NE(dynamic_cast<const FatalException*>(copy->getCause().get()), nullptr);
  EXPECT_EQ(copy->getCause(), original.getCause());
  EXPECT_EQ(copy->getErrorCode(), error_code::UNKNOWN_ERROR);
}

} // namespace
} // namespace korvo
