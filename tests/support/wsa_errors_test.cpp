#include "support/wsa_errors.h"

#include <gtest/gtest.h>

namespace {

using namespace support::wsa;

// The causes a connection meets most read as the Linux build's texts.
TEST(WsaErrors, SocketErrorsReadAsOnLinux) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {kConnectionRefused, "Connection refused"},
        {kConnectionReset, "Connection reset by peer"},
        {kTimedOut, "Connection timed out"},
        {kShutDown, "Broken pipe"},
        {kConnectionAborted, "Software caused connection abort"},
        {kNetworkUnreachable, "Network is unreachable"},
        {kHostUnreachable, "No route to host"},
        {kNotConnected, "Transport endpoint is not connected"},
    };
    for (const auto& c : cases) EXPECT_EQ(socketErrorText(c.code), c.text) << c.code;
}

TEST(WsaErrors, LookupErrorsReadAsOnLinux) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {kHostNotFound, "Name or service not known"},
        {kTryAgain, "Temporary failure in name resolution"},
        {kNoData, "No address associated with hostname"},
        {kServiceNotFound, "Servname not supported for ai_socktype"},
        // A resolver failing as a socket call does keeps that call's words.
        {kNetworkDown, "Network is down"},
    };
    for (const auto& c : cases) EXPECT_EQ(lookupErrorText(c.code), c.text) << c.code;
}

// A code nobody mapped still says what it is rather than nothing.
TEST(WsaErrors, UnknownCodesNameTheirNumber) {
    EXPECT_EQ(socketErrorText(10099), "Winsock error 10099");
    EXPECT_EQ(lookupErrorText(12345), "Winsock error 12345");
}

}  // namespace
