/*
 * Checks the protocol's error types and code lookups: the fixed messages of the three connection
 * errors, the message a TransportError builds from a numeric code, which codes have text at all,
 * and how POSIX errno values map onto those codes. Each table runs its cases one at a time under
 * SCOPED_TRACE, so a failure names the case it came from.
 */
#include "lineerrors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(LineErrorsTest, FixedMessages) {
    EXPECT_STREQ(ConnectionClosed().what(), "Connection Closed Gracefully.");
    EXPECT_STREQ(LineTooLong().what(), "Max line length exceeded.");
    EXPECT_STREQ(NoConnection().what(), "Not Connected");
}

TEST(LineErrorsTest, TransportErrorMessages) {
    struct Case {
        int code;
        const char* message;
    };
    // Each message is "Socket Error # ", the code, a CRLF, then the code's text. The last two
    // cases show that a code without text keeps the prefix and the CRLF with nothing after them,
    // so 2 gives "Socket Error # 2\r\n". The blank after "would block." is part of the expected
    // text.
    const Case cases[] = {
        {10054, "Socket Error # 10054\r\nConnection reset by peer."},
        {10061, "Socket Error # 10061\r\nConnection refused."},
        {10035, "Socket Error # 10035\r\nOperation would block. "},
        {10066, "Socket Error # 10066\r\nDirectory not empty"},
        {10047, "Socket Error # 10047\r\nAddress family not supported by protocol family."},
        {10058, "Socket Error # 10058\r\nCannot send or receive after socket is closed."},
        {10004, "Socket Error # 10004\r\nInterrupted system call."},
        {11001, "Socket Error # 11001\r\nHost not found."},
        {10067, "Socket Error # 10067\r\n"},
        {2, "Socket Error # 2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const TransportError error(c.code);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_STREQ(error.what(), c.message);
    }
}

TEST(LineErrorsTest, EveryCodeFrom10004To10066HasText) {
    // Codes the table leaves out (10005..10008 and others) have no text; the listed ones all do.
    const int listed[] = {10004, 10009, 10013, 10014, 10022, 10024, 10035, 10036, 10037, 10038,
                          10039, 10040, 10041, 10042, 10043, 10044, 10045, 10046, 10047, 10048,
                          10049, 10050, 10051, 10052, 10053, 10054, 10055, 10056, 10057, 10058,
                          10059, 10060, 10061, 10062, 10063, 10064, 10065, 10066, 11001};
    int withText = 0;
    // Scans a range wider than the listed codes on both sides, 10000 through 11010. A code that
    // has text but is missing from the list raises the count and fails the equality below, even
    // when every listed code has text.
    for (int code = 10000; code <= 11010; ++code) {
        withText += socketErrorText(code).empty() ? 0 : 1;
    }
    EXPECT_EQ(withText, static_cast<int>(std::size(listed)));
    for (const int code : listed) {
        EXPECT_FALSE(socketErrorText(code).empty()) << code;
    }
}

TEST(LineErrorsTest, ErrnoMapsByMeaning) {
    struct Case {
        const char* name;
        int posixErrno;
        int code;
    };
    // Several errno values fold into one code when they mean the same failure: EACCES and EPERM
    // both give 10013, and EPIPE and ESHUTDOWN both give 10058. An errno with no counterpart, such
    // as ENOENT or EIO, comes back unchanged.
    const Case cases[] = {
        {"EINTR", EINTR, 10004},
        {"EACCES", EACCES, 10013},
        {"EPERM", EPERM, 10013},
        {"EAGAIN", EAGAIN, 10035},
        {"EWOULDBLOCK", EWOULDBLOCK, 10035},
        {"EADDRINUSE", EADDRINUSE, 10048},
        {"ECONNABORTED", ECONNABORTED, 10053},
        {"ECONNRESET", ECONNRESET, 10054},
        {"EPIPE", EPIPE, 10058},
        {"ESHUTDOWN", ESHUTDOWN, 10058},
        {"ETIMEDOUT", ETIMEDOUT, 10060},
        {"ECONNREFUSED", ECONNREFUSED, 10061},
        {"EHOSTUNREACH", EHOSTUNREACH, 10065},
        {"ENOTEMPTY", ENOTEMPTY, 10066},
        {"ENOENTKeepsItsNumber", ENOENT, ENOENT},
        {"EIOKeepsItsNumber", EIO, EIO},
    };
    for (const Case& c : cases) {
        // Traced by name, so a failure shows which errno it was rather than only its number.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(socketErrorCode(c.posixErrno), c.code);
    }
}

}  // namespace
