// The error value: the same errno means different things on each side.
#include "error.h"

#include <gtest/gtest.h>

namespace lanhaul {
namespace {

TEST(ErrorTest, DomainDecidesTextAndRetry) {
  struct Case {
    Error error;
    bool failed, transient;
    const char* text;
  };
  const Case cases[] = {
      {Error(), false, false, "success"},
      // A local EACCES or EPERM is the disk's refusal, never a server login.
      {Error::local(EACCES), true, false, "Permission denied"},
      {Error::local(EPERM), true, false, "Operation not permitted"},
      {Error::remote(EACCES), true, false, "access denied"},
      {Error::remote(EKEYREJECTED), true, false, "login refused (wrong user name or password)"},
      {Error::remote(ENOKEY), true, false, "login needed (access denied to guests; try --auth)"},
      // EINVAL is not always a name that does not resolve (ENXIO says that).
      {Error::remote(EINVAL), true, false, "the server refused the request as invalid"},
      {Error::remote(ENXIO), true, false, "no such machine (the name does not resolve)"},
      // A local EIO is a failing disk: sending the request again does not help.
      {Error::local(EIO), true, false, "Input/output error"},
      {Error::remote(EIO), true, true, "Input/output error"},
      {Error::remote(ECONNRESET), true, true, "Connection reset by peer"},
      {Error::remote(ENOENT), true, false, "No such file or directory"},
      {Error::helper(Error::kLost), true, true, "the helper process ended unexpectedly"},
      {Error::helper(Error::kNotStarted), true, true,
       "the helper program lanhaul-helper could not be started"},
      {Error::stopped(), true, false, "stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.error));
    EXPECT_EQ(static_cast<bool>(c.error), c.failed);
    EXPECT_EQ(c.error.transient(), c.transient);
    EXPECT_EQ(c.error.text(), c.text);
  }
  EXPECT_NE(Error::local(EACCES), Error::remote(EACCES));
  EXPECT_TRUE(Error::remote(ETIMEDOUT).timedOut());
  EXPECT_FALSE(Error::local(ETIMEDOUT).timedOut());
}

}  // namespace
}  // namespace lanhaul
